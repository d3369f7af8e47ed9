# The shipped library's dynamic symbol table holds its calls and nothing else.
set(expected UsbEEpReadByte UsbEEpSetAddr UsbEEpWriteByte UsbI2CReadByte UsbI2CReadBytes
    UsbI2CSetSpeed UsbI2CWriteBytes UsbInit UsbLastError)
execute_process(COMMAND nm -D --defined-only --format=just-symbols ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm could not read ${LIBRARY}")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" exported "${listing}")
list(SORT exported)
if(NOT exported STREQUAL expected)
    message(FATAL_ERROR "${LIBRARY} exports:\n  ${exported}\nexpected exactly:\n  ${expected}")
endif()
message(STATUS "exports exactly: ${exported}")

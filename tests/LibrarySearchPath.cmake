# The shipped library names no folder of its own to look for what it needs in: an empty entry
# there means the working directory, from which libusb would then be loaded.
execute_process(COMMAND readelf -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf could not read ${LIBRARY}")
endif()
if(dynamic MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*")
    message(FATAL_ERROR "${LIBRARY} has a search path of its own:\n  ${CMAKE_MATCH_0}")
endif()
message(STATUS "no search path of its own")

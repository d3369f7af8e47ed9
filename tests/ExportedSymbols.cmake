# The shipped library's dynamic symbol table holds its calls (as tarvek.h declares them) and
# nothing else: the first ones (CALLS) under the version node NODE, those added since (CALLS_2)
# under NODE_2.
set(expected "")
foreach(call IN LISTS CALLS)
    list(APPEND expected "${call}@@${NODE}")
endforeach()
foreach(call IN LISTS CALLS_2)
    list(APPEND expected "${call}@@${NODE_2}")
endforeach()
list(APPEND expected "${NODE}" "${NODE_2}") # the nodes themselves
list(SORT expected)
execute_process(COMMAND nm -D --defined-only --format=just-symbols --with-symbol-versions
    ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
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

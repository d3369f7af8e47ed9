# One line a driver, in the driver's folder's terms:
#   tarvek_driver(<id> SOURCES <files> [NEEDS usb] [TESTS <files>] [WINDOW_TESTS <files>]
#                 [GUEST <files>] [EMULATOR <files>])
# adds drivers/<id>/'s sources to the library and the driver `<id>_driver` to the table; its
# TESTS (the tests and the fake they drive, never in the shipped library) as the test program
# <id>_tests; its WINDOW_TESTS (the window program on its fake) to window_tests. GUEST names
# its checks in a QEMU guest, EMULATOR the adapters it meets there (tests/qemu/FooCheck.cpp
# and FooEmulator.cpp, built as foo_check and foo_emulator); the emulators are built even
# where the driver is left out, as the guest's other preset may carry them.
# The order of the lines is the order an unset TARVEK_ADAPTER tries the drivers in.
function(tarvek_driver id)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;NEEDS;TESTS;WINDOW_TESTS;GUEST;EMULATOR")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "tarvek_driver(${id}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    list(TRANSFORM arg_GUEST PREPEND ${PROJECT_SOURCE_DIR}/tests/qemu/)
    list(TRANSFORM arg_EMULATOR PREPEND ${PROJECT_SOURCE_DIR}/tests/qemu/)
    set_property(GLOBAL APPEND PROPERTY TARVEK_EMULATORS ${arg_EMULATOR})
    set(dir ${CMAKE_CURRENT_SOURCE_DIR}/drivers/${id})
    foreach(need IN LISTS arg_NEEDS)
        if(NOT TARGET tarvek_${need})
            message(STATUS "tarvek: the ${id} driver is left out: it needs the ${need} layer")
            return()
        endif()
    endforeach()
    list(TRANSFORM arg_SOURCES PREPEND ${dir}/)
    list(TRANSFORM arg_TESTS PREPEND ${dir}/)
    list(TRANSFORM arg_WINDOW_TESTS PREPEND ${dir}/)
    target_sources(tarvek_core PRIVATE ${arg_SOURCES})
    target_include_directories(tarvek_core PRIVATE ${dir})
    foreach(need IN LISTS arg_NEEDS)
        target_link_libraries(tarvek_core PRIVATE tarvek_${need})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY TARVEK_DRIVERS ${id})
    set_property(GLOBAL APPEND PROPERTY TARVEK_DRIVER_DIRS ${dir})
    set_property(GLOBAL PROPERTY TARVEK_DRIVER_${id}_TESTS ${arg_TESTS})
    set_property(GLOBAL PROPERTY TARVEK_DRIVER_${id}_NEEDS ${arg_NEEDS})
    set_property(GLOBAL PROPERTY TARVEK_DRIVER_${id}_WINDOW_TESTS ${arg_WINDOW_TESTS})
    set_property(GLOBAL PROPERTY TARVEK_DRIVER_${id}_GUEST ${arg_GUEST})
endfunction()

# The table of the drivers added so far, in their order, into the library's core.
function(tarvek_driver_table)
    get_property(ids GLOBAL PROPERTY TARVEK_DRIVERS)
    set(declarations "")
    set(entries "")
    foreach(id IN LISTS ids)
        string(APPEND declarations "extern const Driver ${id}_driver;\n")
        string(APPEND entries "    &${id}_driver,\n")
    endforeach()
    set(table ${CMAKE_CURRENT_BINARY_DIR}/drivers.cpp)
    file(CONFIGURE OUTPUT ${table} CONTENT [[
// Written by the build from adapter/CMakeLists.txt's list of drivers.
#include "driver.h"

namespace tarvek {

@declarations@
namespace {
const Driver *const kDrivers[] = {
@entries@};
} // namespace

std::span<const Driver *const> drivers() {
    return kDrivers;
}

} // namespace tarvek
]] @ONLY)
    target_sources(tarvek_core PRIVATE ${table})
    set(TARVEK_DRIVERS ${ids} PARENT_SCOPE)
endfunction()

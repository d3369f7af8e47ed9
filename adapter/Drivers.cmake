# One line a driver, in the driver's folder's terms:
#   tarvek_driver(<id> SOURCES <files> [NEEDS usb] [TESTS <files>] [FAKE <files>])
# adds drivers/<id>/'s sources to the library, its test sources as the test program <id>_tests
# (with the driver's fake, never in the shipped library), and the driver `<id>_driver` to the
# table. The order of the lines is the order an unset TARVEK_ADAPTER tries the drivers in.
function(tarvek_driver id)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;NEEDS;TESTS;FAKE")
    set(dir ${CMAKE_CURRENT_SOURCE_DIR}/drivers/${id})
    foreach(need IN LISTS arg_NEEDS)
        if(NOT TARGET tarvek_${need})
            message(STATUS "tarvek: the ${id} driver is left out: it needs the ${need} layer")
            return()
        endif()
    endforeach()
    list(TRANSFORM arg_SOURCES PREPEND ${dir}/)
    list(TRANSFORM arg_TESTS PREPEND ${dir}/)
    target_sources(tarvek_core PRIVATE ${arg_SOURCES})
    target_include_directories(tarvek_core PRIVATE ${dir})
    foreach(need IN LISTS arg_NEEDS)
        target_link_libraries(tarvek_core PRIVATE tarvek_${need})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY TARVEK_DRIVERS ${id})
    set_property(GLOBAL APPEND PROPERTY TARVEK_DRIVER_DIRS ${dir})
    set_property(GLOBAL PROPERTY TARVEK_DRIVER_${id}_TESTS ${arg_TESTS})
    set_property(GLOBAL PROPERTY TARVEK_DRIVER_${id}_NEEDS ${arg_NEEDS})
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

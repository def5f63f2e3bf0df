# Programs the build runs on the build machine (code generators, checkers).
# A native build makes them as ordinary targets; a cross build compiles them
# with the build machine's own C++ compiler, since a program made for the
# target cannot run here (macOS) or only slowly under an emulator (arm64).
#
#   tl_host_program(<name> SOURCES <file>... [DEFINITIONS <name=value>...]
#                   [LIBRARIES <-lname>...])
#
# defines the target <name>, to name in DEPENDS, and TL_HOST_PROGRAM_<name>,
# the program's path, to run.
include_guard(GLOBAL)

if(CMAKE_CROSSCOMPILING)
  find_program(TL_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
endif()

function(tl_host_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEFINITIONS;LIBRARIES")
  if(NOT CMAKE_CROSSCOMPILING)
    add_executable(${name} ${arg_SOURCES})
    set_target_properties(${name} PROPERTIES CXX_STANDARD 23 CXX_STANDARD_REQUIRED ON)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
    set(TL_HOST_PROGRAM_${name} "$<TARGET_FILE:${name}>" PARENT_SCOPE)
    return()
  endif()
  set(output "${CMAKE_BINARY_DIR}/host/${name}")
  set(flags -std=c++23 -O2 -Wall -Wextra -Wpedantic)
  if(TL_WERROR)
    list(APPEND flags -Werror)
  endif()
  foreach(definition IN LISTS arg_DEFINITIONS)
    list(APPEND flags -D${definition})
  endforeach()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/host"
    COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} "${TL_HOST_CXX}" ${flags} ${arg_SOURCES} -o "${output}"
            ${arg_LIBRARIES}
    DEPENDS ${arg_SOURCES}
    COMMENT "Building ${name} for the build machine"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
  set(TL_HOST_PROGRAM_${name} "${output}" PARENT_SCOPE)
endfunction()

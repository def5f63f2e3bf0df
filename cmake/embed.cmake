# Compiling files into the launcher. A small generator (built first, for the
# build machine: cmake/host-programs.cmake) turns each input into a C++ source holding its bytes; the
# sources are regenerated whenever an input changes, and a missing input fails
# the build.
#
#   tl_embed_file(<target> <function> <file>)
#       std::string_view tl::embedded::<function>()
#   tl_embed_tree(<target> <function> ROOT <folder> FILES <relative path>...
#                 [DEPENDS <build step or file>...])
#       std::span<const tl::embedded::File> tl::embedded::<function>()
#   tl_embed_tree(<target> <function> ROOT <folder> GLOB)
#       the same for every file under a folder that exists at configure time
#   tl_embed_module(<target> <function> <file>)
#       std::string_view tl::embedded::<function>() of a JavaScript or
#       TypeScript module with the modules it imports from beside it written
#       into it (extensions/inline-imports.mjs), the one file tl installs; that
#       form is also left in generated/modules/ for the tests
#
# Declarations live in src/embedded/assets.h ("embedded/assets.h").
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/host-programs.cmake")

tl_host_program(tl_embedgen SOURCES "${CMAKE_CURRENT_LIST_DIR}/embedgen/embedgen.cpp")
set(TL_EMBEDGEN "${TL_HOST_PROGRAM_tl_embedgen}")

set(TL_EMBED_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated/embedded")
set(TL_EMBED_MODULES_DIR "${CMAKE_BINARY_DIR}/generated/modules")
set(TL_INLINE_IMPORTS "${CMAKE_CURRENT_LIST_DIR}/../extensions/inline-imports.mjs")
cmake_path(NORMAL_PATH TL_INLINE_IMPORTS)

# Makes the input path in `var` absolute (from the calling folder) and fails
# the configuration when the file is missing.
macro(_tl_embed_input var caller function)
  if(NOT IS_ABSOLUTE "${${var}}")
    set(${var} "${CMAKE_CURRENT_SOURCE_DIR}/${${var}}")
  endif()
  if(NOT EXISTS "${${var}}")
    message(FATAL_ERROR "${caller}: ${${var}} does not exist (needed for ${function})")
  endif()
endmacro()

function(tl_embed_file target function file)
  _tl_embed_input(file tl_embed_file ${function})
  _tl_embed_one(${target} ${function} "${file}")
endfunction()

# The generator's step for one file, which may itself be made by the build.
function(_tl_embed_one target function file)
  set(output "${TL_EMBED_GENERATED_DIR}/${function}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${TL_EMBED_GENERATED_DIR}"
    COMMAND "${TL_EMBEDGEN}" file "${output}" "${function}" "${file}"
    DEPENDS tl_embedgen "${file}"
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()

function(tl_embed_tree target function)
  cmake_parse_arguments(PARSE_ARGV 2 arg "GLOB" "ROOT" "FILES;DEPENDS")
  if(NOT arg_ROOT)
    message(FATAL_ERROR "tl_embed_tree: ROOT is required")
  endif()
  set(root "${arg_ROOT}")
  if(NOT IS_ABSOLUTE "${root}")
    set(root "${CMAKE_CURRENT_SOURCE_DIR}/${root}")
  endif()
  set(relatives ${arg_FILES})
  if(arg_GLOB)
    if(NOT IS_DIRECTORY "${root}")
      message(FATAL_ERROR "tl_embed_tree: ${root} is not a folder (needed for ${function})")
    endif()
    file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${root}" CONFIGURE_DEPENDS "${root}/*")
    list(APPEND relatives ${found})
  endif()
  list(SORT relatives)
  set(inputs "")
  foreach(relative IN LISTS relatives)
    list(APPEND inputs "${root}/${relative}")
  endforeach()
  set(output "${TL_EMBED_GENERATED_DIR}/${function}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${TL_EMBED_GENERATED_DIR}"
    COMMAND "${TL_EMBEDGEN}" tree "${output}" "${function}" "${root}" ${relatives}
    DEPENDS tl_embedgen ${inputs} ${arg_DEPENDS}
    COMMENT "Embedding ${function} from ${root}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()

function(tl_embed_module target function file)
  _tl_embed_input(file tl_embed_module ${function})
  find_program(TL_NODE_EXECUTABLE node)
  if(NOT TL_NODE_EXECUTABLE)
    message(FATAL_ERROR "tl_embed_module: the build needs node (run scripts/setup).")
  endif()
  get_filename_component(name "${file}" NAME)
  set(installed "${TL_EMBED_MODULES_DIR}/${name}")
  # The modules it imports are named in the depfile: a change to one makes
  # the file again, and one that is gone fails the step.
  add_custom_command(
    OUTPUT "${installed}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${TL_EMBED_MODULES_DIR}"
    COMMAND "${TL_NODE_EXECUTABLE}" "${TL_INLINE_IMPORTS}" "${file}" "${installed}" "${installed}.d"
    DEPENDS "${file}" "${TL_INLINE_IMPORTS}"
    DEPFILE "${installed}.d"
    COMMENT "Writing the imports of ${file} into it"
    VERBATIM)
  _tl_embed_one(${target} ${function} "${installed}")
endfunction()

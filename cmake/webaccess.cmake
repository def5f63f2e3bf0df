# The web-search fork: the published pi-web-access tarball, fetched with npm
# pack into the build folder (and kept there, so rebuilds need no network),
# verified against the pinned digest, patched with webaccess/tarn-codex-seam.patch,
# completed with webaccess/package-lock.json and its modules compiled to
# JavaScript with the pinned TypeScript (webaccess/tsconfig.compile.json). The resulting tree is what
# the launcher embeds and installs into Pi's agent folder.
#
#   tl_embed_webaccess_tree(<target> <function>)
#       embeds the fork tree (see tl_embed_tree in embed.cmake)
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/embed.cmake")

set(TL_WEBACCESS_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../webaccess")
cmake_path(NORMAL_PATH TL_WEBACCESS_SOURCE_DIR)
include("${TL_WEBACCESS_SOURCE_DIR}/upstream.cmake")

find_program(TL_NPM_EXECUTABLE npm)
find_program(TL_NODE_EXECUTABLE node)
find_program(TL_PATCH_EXECUTABLE patch)
if(NOT TL_NPM_EXECUTABLE OR NOT TL_NODE_EXECUTABLE OR NOT TL_PATCH_EXECUTABLE)
  message(FATAL_ERROR "The web-search fork build needs npm, node and patch (run scripts/setup).")
endif()

set(TL_WEBACCESS_WORK_DIR "${CMAKE_BINARY_DIR}/webaccess")
set(TL_WEBACCESS_TREE_DIR
    "${TL_WEBACCESS_WORK_DIR}/${TL_WEBACCESS_UPSTREAM_NAME}-${TL_WEBACCESS_UPSTREAM_VERSION}")
set(TL_WEBACCESS_STAMP "${TL_WEBACCESS_WORK_DIR}/tree.stamp")

set(_tl_webaccess_outputs "")
foreach(relative IN LISTS TL_WEBACCESS_FILES)
  list(APPEND _tl_webaccess_outputs "${TL_WEBACCESS_TREE_DIR}/${relative}")
endforeach()

get_filename_component(_tl_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
add_custom_command(
  OUTPUT "${TL_WEBACCESS_STAMP}"
  BYPRODUCTS ${_tl_webaccess_outputs}
  COMMAND "${CMAKE_COMMAND}"
          "-DTL_SOURCE_DIR=${_tl_source_root}"
          "-DTL_WORK_DIR=${TL_WEBACCESS_WORK_DIR}"
          "-DTL_OUTPUT_DIR=${TL_WEBACCESS_TREE_DIR}"
          "-DTL_NPM=${TL_NPM_EXECUTABLE}"
          "-DTL_NODE=${TL_NODE_EXECUTABLE}"
          "-DTL_PATCH=${TL_PATCH_EXECUTABLE}"
          "-DTL_STAMP=${TL_WEBACCESS_STAMP}"
          -P "${CMAKE_CURRENT_LIST_DIR}/webaccess-build.cmake"
  DEPENDS "${TL_WEBACCESS_SOURCE_DIR}/upstream.cmake"
          "${TL_WEBACCESS_SOURCE_DIR}/tarn-codex-seam.patch"
          "${TL_WEBACCESS_SOURCE_DIR}/package-lock.json"
          "${TL_WEBACCESS_SOURCE_DIR}/tsconfig.compile.json"
          "${CMAKE_CURRENT_LIST_DIR}/webaccess-build.cmake"
  COMMENT "Building the pi-web-access fork tree"
  VERBATIM)
add_custom_target(tl_webaccess_tree DEPENDS "${TL_WEBACCESS_STAMP}")

function(tl_embed_webaccess_tree target function)
  tl_embed_tree(${target} ${function}
                ROOT "${TL_WEBACCESS_TREE_DIR}"
                FILES ${TL_WEBACCESS_FILES}
                DEPENDS "${TL_WEBACCESS_STAMP}")
  add_dependencies(${target} tl_webaccess_tree)
endfunction()

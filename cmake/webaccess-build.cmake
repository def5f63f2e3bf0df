# Builds the web-search fork tree: fetch the pinned upstream tarball (cached),
# verify it, unpack, apply our patch, add our lock file, compile the modules
# to JavaScript, publish the file list.
# Run as: cmake -DTL_SOURCE_DIR=... -DTL_WORK_DIR=... -DTL_OUTPUT_DIR=...
#               -DTL_NPM=... -DTL_NODE=... -DTL_PATCH=... -DTL_STAMP=... -P webaccess-build.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var TL_SOURCE_DIR TL_WORK_DIR TL_OUTPUT_DIR TL_NPM TL_NODE TL_PATCH TL_STAMP)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "web-search fork: ${var} is not set")
  endif()
endforeach()

include("${TL_SOURCE_DIR}/webaccess/upstream.cmake")

set(spec "${TL_WEBACCESS_UPSTREAM_NAME}@${TL_WEBACCESS_UPSTREAM_VERSION}")
set(cache_dir "${TL_WORK_DIR}/cache")

# npm reports integrity as "sha512-" + base64; CMake hashes to hex.
function(tl_base64_to_hex base64 out_var)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(REGEX REPLACE "=+$" "" base64 "${base64}")
  string(LENGTH "${base64}" length)
  set(bits 0)
  set(nbits 0)
  set(hex "")
  math(EXPR last "${length} - 1")
  foreach(i RANGE 0 ${last})
    string(SUBSTRING "${base64}" ${i} 1 ch)
    string(FIND "${alphabet}" "${ch}" value)
    if(value LESS 0)
      message(FATAL_ERROR "web-search fork: pinned integrity is not base64: ${base64}")
    endif()
    math(EXPR bits "((${bits} << 6) | ${value}) & 0xFFFF")
    math(EXPR nbits "${nbits} + 6")
    if(nbits GREATER_EQUAL 8)
      math(EXPR nbits "${nbits} - 8")
      math(EXPR byte "(${bits} >> ${nbits}) & 0xFF" OUTPUT_FORMAT HEXADECIMAL)
      string(SUBSTRING "${byte}" 2 -1 byte)
      string(LENGTH "${byte}" byte_length)
      if(byte_length EQUAL 1)
        set(byte "0${byte}")
      endif()
      string(APPEND hex "${byte}")
    endif()
  endforeach()
  string(TOLOWER "${hex}" hex)
  set(${out_var} "${hex}" PARENT_SCOPE)
endfunction()

# Fetches <name>@<version> with npm pack into the cache (kept, so rebuilds need
# no network) unless a cached tarball already matches the pinned digest; a
# tarball that does not match is never used.
function(tl_fetch_verified name version integrity out_var)
  set(spec "${name}@${version}")
  if(NOT integrity MATCHES "^sha512-(.+)$")
    message(FATAL_ERROR "web-search fork: pinned integrity of ${spec} must be a sha512 digest")
  endif()
  tl_base64_to_hex("${CMAKE_MATCH_1}" expected_sha512)
  set(tarball "${cache_dir}/${name}-${version}.tgz")
  set(${out_var} "${tarball}" PARENT_SCOPE)
  if(EXISTS "${tarball}")
    file(SHA512 "${tarball}" actual)
    if(actual STREQUAL expected_sha512)
      return()
    endif()
    file(REMOVE "${tarball}")
  endif()
  set(fetch_dir "${cache_dir}/fetch")
  file(REMOVE_RECURSE "${fetch_dir}")
  file(MAKE_DIRECTORY "${fetch_dir}")
  message(STATUS "web-search fork: fetching ${spec} with npm pack")
  execute_process(
    COMMAND "${TL_NPM}" pack "${spec}" --ignore-scripts --silent --pack-destination "${fetch_dir}"
    WORKING_DIRECTORY "${fetch_dir}"
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  set(fetched "${fetch_dir}/${name}-${version}.tgz")
  if(NOT rc EQUAL 0 OR NOT EXISTS "${fetched}")
    message(FATAL_ERROR "web-search fork: npm pack ${spec} failed (${rc}):\n${out}\n${err}")
  endif()
  file(SHA512 "${fetched}" actual)
  if(NOT actual STREQUAL expected_sha512)
    message(FATAL_ERROR
      "web-search fork: ${spec} does not match the pinned integrity digest\n"
      "  expected sha512 ${expected_sha512}\n"
      "  got      sha512 ${actual}\n"
      "Refusing to build from an unverified tarball.")
  endif()
  file(RENAME "${fetched}" "${tarball}")
  file(REMOVE_RECURSE "${fetch_dir}")
endfunction()

tl_fetch_verified("${TL_WEBACCESS_UPSTREAM_NAME}" "${TL_WEBACCESS_UPSTREAM_VERSION}"
                  "${TL_WEBACCESS_UPSTREAM_INTEGRITY}" tarball)
tl_fetch_verified("${TL_WEBACCESS_COMPILER_NAME}" "${TL_WEBACCESS_COMPILER_VERSION}"
                  "${TL_WEBACCESS_COMPILER_INTEGRITY}" compiler_tarball)

# Unpack into a fresh folder each time so a half-applied patch never lingers.
set(unpack_dir "${TL_WORK_DIR}/unpacked")
file(REMOVE_RECURSE "${unpack_dir}")
file(MAKE_DIRECTORY "${unpack_dir}")
file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${unpack_dir}")
set(package_dir "${unpack_dir}/package")
if(NOT EXISTS "${package_dir}/package.json")
  message(FATAL_ERROR "web-search fork: ${spec} tarball has no package/package.json")
endif()

execute_process(
  COMMAND "${TL_PATCH}" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch
          -i "${TL_SOURCE_DIR}/webaccess/tarn-codex-seam.patch"
  WORKING_DIRECTORY "${package_dir}"
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "web-search fork: the tarn-codex seam patch does not apply:\n${out}\n${err}")
endif()

file(COPY_FILE "${TL_SOURCE_DIR}/webaccess/package-lock.json" "${package_dir}/package-lock.json")

# Compile the TypeScript modules to JavaScript beside their sources. Types are
# not checked here (Pi's types are not part of this build; the seam tests
# check them); the output is plain ES modules whose relative imports name the
# .js files.
set(compiler_dir "${TL_WORK_DIR}/compiler")
file(REMOVE_RECURSE "${compiler_dir}")
file(MAKE_DIRECTORY "${compiler_dir}")
file(ARCHIVE_EXTRACT INPUT "${compiler_tarball}" DESTINATION "${compiler_dir}")
file(COPY_FILE "${TL_SOURCE_DIR}/webaccess/tsconfig.compile.json" "${package_dir}/tsconfig.compile.json")
execute_process(
  COMMAND "${TL_NODE}" "${compiler_dir}/package/bin/tsc" -p tsconfig.compile.json
  WORKING_DIRECTORY "${package_dir}"
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
file(REMOVE_RECURSE "${compiler_dir}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "web-search fork: compiling the modules failed (${rc}):\n${out}\n${err}")
endif()

# The ownership test of the installed folder relies on these keys; check the
# patched manifest and the lock agree before anything is embedded.
function(tl_expect_json_string file json expected)
  string(JSON actual ERROR_VARIABLE error GET "${json}" ${ARGN})
  if(error OR NOT actual STREQUAL expected)
    string(REPLACE ";" "." key "${ARGN}")
    message(FATAL_ERROR "web-search fork: ${file} ${key} is \"${actual}\", expected \"${expected}\" ${error}")
  endif()
endfunction()
file(READ "${package_dir}/package.json" manifest)
tl_expect_json_string(package.json "${manifest}" "${TL_WEBACCESS_FORK_NAME}" name)
tl_expect_json_string(package.json "${manifest}" "${TL_WEBACCESS_FORK_VERSION}" version)
tl_expect_json_string(package.json "${manifest}" "${spec}" tarnlineFork upstream)
tl_expect_json_string(package.json "${manifest}" "${TL_WEBACCESS_FORK_PATCH_ID}" tarnlineFork patch)
file(READ "${package_dir}/package-lock.json" lock)
tl_expect_json_string(package-lock.json "${lock}" "${TL_WEBACCESS_FORK_NAME}" name)
tl_expect_json_string(package-lock.json "${lock}" "${TL_WEBACCESS_FORK_VERSION}" version)
tl_expect_json_string(package-lock.json "${lock}" "3" lockfileVersion)

# Publish only the listed files; unchanged files keep their time stamps so the
# embedded sources are not regenerated needlessly. Files an earlier list held
# (the TypeScript sources before they were compiled) are removed, so the tree
# the seam tests copy is the one the launcher carries.
file(MAKE_DIRECTORY "${TL_OUTPUT_DIR}")
file(GLOB_RECURSE published RELATIVE "${TL_OUTPUT_DIR}" "${TL_OUTPUT_DIR}/*")
foreach(relative IN LISTS published)
  if(NOT relative IN_LIST TL_WEBACCESS_FILES)
    file(REMOVE "${TL_OUTPUT_DIR}/${relative}")
  endif()
endforeach()
foreach(relative IN LISTS TL_WEBACCESS_FILES)
  if(NOT EXISTS "${package_dir}/${relative}")
    message(FATAL_ERROR "web-search fork: ${spec} lacks ${relative}")
  endif()
  get_filename_component(parent "${TL_OUTPUT_DIR}/${relative}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(COPY_FILE "${package_dir}/${relative}" "${TL_OUTPUT_DIR}/${relative}" ONLY_IF_DIFFERENT)
endforeach()
file(REMOVE_RECURSE "${unpack_dir}")
file(TOUCH "${TL_STAMP}")

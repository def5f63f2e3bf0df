# libcurl, OpenSSL, libarchive and zlib, under the names CMake's own find
# modules give them (CURL::libcurl, OpenSSL::SSL, OpenSSL::Crypto,
# LibArchive::LibArchive, ZLIB::ZLIB).
#
# With TL_BUNDLE_DIR (the project's own builds: scripts/build, scripts/demo,
# tools/release/make-release) they are the static libraries made by
# scripts/toolchain/make-sysroot, linked into the programs, so tl needs
# nothing of the system but the C library. Without it (a packager's plain
# `cmake -S . -B build`) they are the system's shared libraries.
# Writing archives (the test fixtures do, tl never does) links libarchive's
# table of every write format. Debian's static libarchive builds those
# formats with libxml2, liblzma, libbz2 and nettle, so a program that writes
# archives names the machine's shared copies of them through this target;
# with the system's shared libarchive it is empty.
add_library(tl_archive_writer_formats INTERFACE)

if(NOT TL_BUNDLE_DIR)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(LibArchive REQUIRED)
  find_package(ZLIB REQUIRED)
  return()
endif()

foreach(library libcurl.a libssl.a libcrypto.a libarchive.a libz.a)
  if(NOT EXISTS "${TL_BUNDLE_DIR}/lib/${library}")
    message(FATAL_ERROR "${TL_BUNDLE_DIR}/lib/${library} is missing: run scripts/setup")
  endif()
endforeach()

# Test programs also load the system's shared OpenSSL and zlib (through
# Debian's compiled cpp-httplib, for the test servers). The bundled copies'
# symbols are kept out of the program's dynamic symbol table, so each copy
# binds only to itself: the code under test uses the bundled libraries, the
# test servers the system's, and no object passes between the two.
# The macOS build links no test programs (and Apple's linker has no such
# option).
set(hideBundledSymbols
  "LINKER:--exclude-libs,libcurl.a:libssl.a:libcrypto.a:libarchive.a:libz.a")
if(APPLE)
  set(hideBundledSymbols "")
endif()

function(tl_bundled_library target file)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${TL_BUNDLE_DIR}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${TL_BUNDLE_DIR}/include"
    INTERFACE_LINK_LIBRARIES "${ARGN}"
    INTERFACE_LINK_OPTIONS "${hideBundledSymbols}")
endfunction()

tl_bundled_library(ZLIB::ZLIB libz.a)
tl_bundled_library(OpenSSL::Crypto libcrypto.a Threads::Threads ${CMAKE_DL_LIBS})
tl_bundled_library(OpenSSL::SSL libssl.a OpenSSL::Crypto)
tl_bundled_library(CURL::libcurl libcurl.a OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
tl_bundled_library(LibArchive::LibArchive libarchive.a ZLIB::ZLIB)

# The macOS build writes no archives.
if(NOT APPLE)
  foreach(library xml2 lzma bz2 nettle)
    find_library(TL_WRITER_FORMAT_${library} NAMES ${library} lib${library}.so.2 lib${library}.so.8
      lib${library}.so.5 lib${library}.so.1.0 REQUIRED)
    target_link_libraries(tl_archive_writer_formats INTERFACE ${TL_WRITER_FORMAT_${library}})
  endforeach()
  # CMake names these before the static libarchive that needs them, where the
  # compiler's default --as-needed would drop them as unused.
  target_link_options(tl_archive_writer_formats INTERFACE LINKER:--no-as-needed)
endif()

# The variables the find modules set, for code that names them.
set(CURL_FOUND TRUE)
set(OPENSSL_FOUND TRUE)
set(LibArchive_FOUND TRUE)
set(ZLIB_FOUND TRUE)
set(CURL_INCLUDE_DIRS "${TL_BUNDLE_DIR}/include")
set(OPENSSL_INCLUDE_DIR "${TL_BUNDLE_DIR}/include")
set(LibArchive_INCLUDE_DIRS "${TL_BUNDLE_DIR}/include")
set(ZLIB_INCLUDE_DIRS "${TL_BUNDLE_DIR}/include")

# The old-glibc build: with TL_GLIBC_FLOOR_SYSROOT (set by the toolchain
# files in cmake/toolchains) every source is compiled against that sysroot's
# C library headers, and the shipped programs (tl_link_glibc_floor) are
# linked against its C library, with the C++ runtime linked in and the
# stand-ins of src/glibc_floor. Test programs keep linking against the
# machine's own C library, which runs the same objects (glibc keeps old
# interfaces), because the test-only libraries (cpp-httplib, gtest) are
# built for it.
if(NOT TL_GLIBC_FLOOR_SYSROOT)
  function(tl_link_glibc_floor target)
  endfunction()
  return()
endif()

set(sysroot "${TL_GLIBC_FLOOR_SYSROOT}")
set(triplet "${TL_TARGET_TRIPLET}")
if(NOT EXISTS "${sysroot}/usr/include/stdio.h")
  message(FATAL_ERROR "${sysroot} holds no C library headers: run scripts/setup")
endif()

# The sysroot's headers stand where the compiler looks for the C library's;
# the system's /usr/include comes after them, for the header-only libraries
# that are not part of the sysroot (fmt, nlohmann-json, CLI11, gtest): the
# machine's own, or in a cross build the target's Debian 12 libraries.
if(TL_TARGET_ROOT)
  set(systemHeaders ${TL_TARGET_ROOT}/usr/include)
  # Those headers come only after the sysroot's, never as -isystem ahead of
  # them, as the machine's /usr/include never does in a native build.
  list(APPEND CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES ${systemHeaders})
  list(APPEND CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES ${systemHeaders})
else()
  set(systemHeaders /usr/include)
endif()
add_compile_options(--sysroot=${sysroot} -idirafter ${systemHeaders})

# Debian's cross compilers search their own C library's headers (glibc 2.36,
# in the compiler's target folder) ahead of the sysroot's. Where a compiler
# does, its search list is named here without such folders: the C++ library's
# headers, the compiler's own, then the sysroot's.
function(tl_sysroot_include_chain language flag)
  execute_process(
    COMMAND ${CMAKE_${language}_COMPILER} --sysroot=${sysroot} -x${flag} -E -v /dev/null
    OUTPUT_QUIET ERROR_VARIABLE searchLog)
  string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)\nEnd of search list.*" "\\1"
    folders "${searchLog}")
  string(REPLACE "\n" ";" folders "${folders}")
  set(chain "")
  set(dropped FALSE)
  foreach(folder IN LISTS folders)
    string(STRIP "${folder}" folder)
    cmake_path(NORMAL_PATH folder)
    cmake_path(IS_PREFIX sysroot "${folder}" insideSysroot)
    if(NOT insideSysroot AND EXISTS "${folder}/stdio.h")
      set(dropped TRUE)
    else()
      list(APPEND chain "-isystem${folder}")
    endif()
  endforeach()
  if(dropped)
    list(JOIN chain "$<SEMICOLON>" chain)
    add_compile_options("$<$<COMPILE_LANGUAGE:${language}>:-nostdinc;${chain}>")
  endif()
endfunction()
tl_sysroot_include_chain(CXX c++)
# A cross toolchain file names its C compiler too, enabled or not yet.
if(CMAKE_C_COMPILER)
  tl_sysroot_include_chain(C c)
endif()

# Debian's GCC would take the machine's start files and search its library
# folders before the sysroot's: name the sysroot's first (-B for the start
# files, -L for libc.so and the rest), so the program can only bind to the
# old C library. The build is judged by the binary all the same
# (scripts/toolchain/check-floor). The machine's glibc has the threads in libc
# itself, so Threads::Threads adds nothing; the sysroot's needs libpthread.
set(TL_GLIBC_FLOOR_LINK_OPTIONS
  --sysroot=${sysroot}
  -B${sysroot}/usr/lib/${triplet}/
  -L${sysroot}/usr/lib/${triplet}
  -L${sysroot}/lib/${triplet}
  LINKER:-rpath-link,${sysroot}/lib/${triplet}:${sysroot}/usr/lib/${triplet}
  -pthread -static-libstdc++ -static-libgcc LINKER:--gc-sections)

# The other programs of a cross build (tests, build tools) link against the
# target's Debian 12 libraries, as a native build's link against the
# machine's; the shipped programs' own --sysroot comes after this one.
if(TL_TARGET_ROOT)
  add_link_options(--sysroot=${TL_TARGET_ROOT})
endif()

add_library(tl_glibc_stand_ins OBJECT ${PROJECT_SOURCE_DIR}/src/glibc_floor/stand_ins.cpp)

# tl_link_glibc_floor(TARGET): link TARGET as a shipped program, against the
# sysroot's C library.
function(tl_link_glibc_floor target)
  target_link_options(${target} PRIVATE ${TL_GLIBC_FLOOR_LINK_OPTIONS})
  target_link_libraries(${target} PRIVATE tl_glibc_stand_ins)
endfunction()

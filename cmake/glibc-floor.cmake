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
# the machine's /usr/include comes after them, for the header-only libraries
# that are not part of the sysroot (fmt, nlohmann-json, CLI11, gtest).
add_compile_options(--sysroot=${sysroot} -idirafter /usr/include)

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

add_library(tl_glibc_stand_ins OBJECT ${PROJECT_SOURCE_DIR}/src/glibc_floor/stand_ins.cpp)

# tl_link_glibc_floor(TARGET): link TARGET as a shipped program, against the
# sysroot's C library.
function(tl_link_glibc_floor target)
  target_link_options(${target} PRIVATE ${TL_GLIBC_FLOOR_LINK_OPTIONS})
  target_link_libraries(${target} PRIVATE tl_glibc_stand_ins)
endfunction()

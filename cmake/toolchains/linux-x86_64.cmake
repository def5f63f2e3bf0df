# The self-contained build for x86-64 Linux: tl and tl-next linked against
# Debian 11's glibc 2.31 (so they run on glibc 2.28 and up) with libcurl,
# OpenSSL, libarchive and zlib linked in (cmake/bundled-libraries.cmake,
# cmake/glibc-floor.cmake). The host's GCC 12 compiles; the sysroot and the
# libraries are made once per machine by scripts/toolchain/make-sysroot.
set(TL_TARGET_ARCH x86_64)
set(TL_TARGET_TRIPLET x86_64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/old-glibc-sysroot.cmake)

# The self-contained build for 64-bit ARM Linux: the same as the x86-64 one
# (cmake/toolchains/old-glibc-sysroot.cmake), compiled by Debian's cross
# compiler (g++-aarch64-linux-gnu, GCC 12) against Debian 11's arm64 C
# library. The test programs run under qemu-aarch64-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(TL_TARGET_ARCH aarch64)
set(TL_TARGET_TRIPLET aarch64-linux-gnu)
set(TL_TARGET_EMULATOR qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/old-glibc-sysroot.cmake)

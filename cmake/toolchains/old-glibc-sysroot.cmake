# Shared by the toolchain files: finds (or makes) the sysroot and bundled
# libraries for TL_TARGET_ARCH.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-folder.cmake)
tl_toolchain_folder(TL_TOOLCHAIN_DIR make-sysroot
  "The sysroot and bundled libraries made by scripts/toolchain/make-sysroot")
# Check programs that CMake compiles while configuring see the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TL_TOOLCHAIN_DIR TL_TARGET_ARCH TL_TARGET_TRIPLET
  TL_TARGET_EMULATOR)
set(TL_GLIBC_FLOOR_SYSROOT "${TL_TOOLCHAIN_DIR}/sysroot")
set(TL_BUNDLE_DIR "${TL_TOOLCHAIN_DIR}/bundle")

# A cross build (a toolchain file that names an emulator) also needs what the
# machine's own Debian 12 gives a native build: the target's libraries that
# are not bundled (utf8proc), the header-only ones, and the C library, C++
# runtime, gtest and cpp-httplib that the test programs link and run with
# (scripts/toolchain/make-target-root). CMake finds packages and libraries
# only there, programs only on the machine; programs built here run under the
# emulator with that folder as their root, also when a test starts one
# (QEMU_LD_PREFIX reaches the binfmt handler); TL_TEST_EMULATOR tells the
# tests they run emulated.
if(TL_TARGET_EMULATOR)
  tl_toolchain_folder(TL_TARGET_ROOT make-target-root
    "The target's Debian 12 libraries made by scripts/toolchain/make-target-root")
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TL_TARGET_ROOT)
  set(CMAKE_FIND_ROOT_PATH "${TL_TARGET_ROOT}")
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    env QEMU_LD_PREFIX=${TL_TARGET_ROOT} TL_TEST_EMULATOR=${TL_TARGET_EMULATOR} ${TL_TARGET_EMULATOR})
endif()

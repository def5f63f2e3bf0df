# Shared by the macOS toolchain files: Zig's clang and libc++ compile and
# link for macOS 11 (the product's floor) against the macOS C headers and
# libSystem stubs Zig carries, with the bundled libraries made for that
# architecture by scripts/toolchain/make-macos-libs (which scripts/build
# names as TL_MACOS_DIR; a plain configure with only the toolchain file asks
# it, and it answers at once when the folder is cached). Linking against the
# stubs is the check for missing functions: a call to one macOS lacks fails
# the link.
set(CMAKE_SYSTEM_NAME Darwin)
# Darwin 20 is macOS 11.
set(CMAKE_SYSTEM_VERSION 20)
set(CMAKE_SYSTEM_PROCESSOR ${TL_TARGET_ARCH})
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-folder.cmake)
tl_toolchain_folder(TL_MACOS_DIR make-macos-libs
  "The Zig tools and bundled libraries made by scripts/toolchain/make-macos-libs")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TL_MACOS_DIR TL_TARGET_ARCH)

set(CMAKE_C_COMPILER ${TL_MACOS_DIR}/bin/cc)
set(CMAKE_CXX_COMPILER ${TL_MACOS_DIR}/bin/c++)
set(CMAKE_AR ${TL_MACOS_DIR}/bin/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TL_MACOS_DIR}/bin/ranlib CACHE FILEPATH "")
set(TL_BUNDLE_DIR "${TL_MACOS_DIR}/bundle")
# LLVM's strip (Debian's llvm) knows Mach-O and writes a new ad-hoc
# signature for what it changed; GNU strip knows neither.
find_program(TL_LLVM_STRIP NAMES llvm-strip llvm-strip-14 REQUIRED)
set(CMAKE_STRIP "${TL_LLVM_STRIP}" CACHE FILEPATH "")

# Libraries, headers and packages only from the bundle, programs from the
# machine. Its headers stand where a Mac's SDK has them.
set(CMAKE_FIND_ROOT_PATH "${TL_BUNDLE_DIR}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_C_FLAGS_INIT "-isystem ${TL_BUNDLE_DIR}/include")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${TL_BUNDLE_DIR}/include")

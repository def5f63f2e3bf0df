# The self-contained build for Intel Macs: tl for macOS 11 and later on
# x86-64, cross-built with Zig (cmake/toolchains/macos.cmake).
set(TL_TARGET_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)

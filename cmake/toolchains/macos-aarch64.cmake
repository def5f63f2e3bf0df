# The self-contained build for Apple-silicon Macs: tl for macOS 11 and later
# on arm64, cross-built with Zig (cmake/toolchains/macos.cmake); the linker
# signs it ad hoc, as Apple silicon runs no unsigned code.
set(TL_TARGET_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)

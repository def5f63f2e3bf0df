# Shared by the toolchain files: finds (or makes) the sysroot and bundled
# libraries for TL_TARGET_ARCH. scripts/build passes TL_TOOLCHAIN_DIR; a
# plain configure with only the toolchain file asks make-sysroot, which
# answers at once when the folder is cached.
if(NOT TL_TOOLCHAIN_DIR)
  execute_process(
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../../scripts/toolchain/make-sysroot ${TL_TARGET_ARCH}
    OUTPUT_VARIABLE TL_TOOLCHAIN_DIR
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "scripts/toolchain/make-sysroot ${TL_TARGET_ARCH} failed")
  endif()
endif()
set(TL_TOOLCHAIN_DIR "${TL_TOOLCHAIN_DIR}" CACHE PATH
  "The sysroot and bundled libraries made by scripts/toolchain/make-sysroot")
# Check programs that CMake compiles while configuring see the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TL_TOOLCHAIN_DIR TL_TARGET_ARCH TL_TARGET_TRIPLET)
set(TL_GLIBC_FLOOR_SYSROOT "${TL_TOOLCHAIN_DIR}/sysroot")
set(TL_BUNDLE_DIR "${TL_TOOLCHAIN_DIR}/bundle")

# tl_toolchain_folder(<variable> <script> <description>): the folder that
# scripts/toolchain/<script> makes for TL_TARGET_ARCH, kept in the cache as
# <variable>. scripts/build passes it; a plain configure with only a
# toolchain file asks the script, which answers at once when the folder is
# cached.
function(tl_toolchain_folder variable script description)
  if(NOT ${variable})
    execute_process(
      COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../scripts/toolchain/${script} ${TL_TARGET_ARCH}
      OUTPUT_VARIABLE folder
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE made)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR "scripts/toolchain/${script} ${TL_TARGET_ARCH} failed")
    endif()
    set(${variable} "${folder}")
  endif()
  set(${variable} "${${variable}}" CACHE PATH "${description}")
  set(${variable} "${${variable}}" PARENT_SCOPE)
endfunction()

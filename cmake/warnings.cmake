# Every target of ours is built with warnings as errors; the sanitizer build
# adds ASan and UBSan to everything, tests included.
add_compile_options(-Wall -Wextra -Wpedantic -Werror)
if(TL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

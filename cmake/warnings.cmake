# Warnings are on for every target of ours. They become errors only where the
# project's own scripts and CI build (TL_WERROR, on in scripts/build): a
# packager's plain build must not fail on a compiler's false alarm. The
# sanitizer build adds ASan and UBSan to everything, tests included.
add_compile_options(-Wall -Wextra -Wpedantic)
if(TL_WERROR)
  add_compile_options(-Werror)
endif()
if(TL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

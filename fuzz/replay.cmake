# Each fuzz target under fuzz/targets also built as a plain program with our
# own replay driver (fuzz/driver), and run over its folder under fuzz/corpus
# as a test: the committed seeds and every minimised crasher stay checked by
# the sanitizer build, without clang or libFuzzer. Included by the tests of
# the sanitizer configuration only.
set(TL_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)
add_library(tl_fuzz_replay_driver OBJECT ${TL_FUZZ_DIR}/driver/replay_corpus.cpp)

file(GLOB fuzz_targets CONFIGURE_DEPENDS ${TL_FUZZ_DIR}/targets/*.cpp)
foreach(target_source IN LISTS fuzz_targets)
  get_filename_component(name ${target_source} NAME_WE)
  add_executable(fuzz_replay_${name} ${target_source} $<TARGET_OBJECTS:tl_fuzz_replay_driver>)
  target_include_directories(fuzz_replay_${name} PRIVATE ${TL_FUZZ_DIR}/targets)
  target_link_libraries(fuzz_replay_${name} PRIVATE tl_piconfig tl_auth tl_runtime tl_version z)
  target_link_options(fuzz_replay_${name} PRIVATE "LINKER:--undefined=_ZN2tl7VersionE")
  add_test(NAME ${TL_TEST_PREFIX}fuzz_replay.${name}
           COMMAND fuzz_replay_${name} ${TL_FUZZ_DIR}/corpus/${name})
  set_tests_properties(${TL_TEST_PREFIX}fuzz_replay.${name} PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endforeach()

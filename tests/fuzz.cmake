# The fuzz targets (tests/fuzz/). Every input they ever crashed, hung or leaked on is kept under
# fuzz/regressions/TARGET/ and replayed by test_fuzz_regressions in every build, no clang needed.
# With -DNELVORA_FUZZ=ON (clang) each target is also a libFuzzer executable: fuzz_TARGET.
set(NELVORA_FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
add_library(nelvora_fuzz_targets STATIC ${NELVORA_FUZZ_DIR}/fuzz_targets.cpp)
target_include_directories(nelvora_fuzz_targets PUBLIC ${NELVORA_FUZZ_DIR})
target_link_libraries(nelvora_fuzz_targets PUBLIC nelvora_core)

nelvora_test(test_fuzz_regressions "core-fuzz"
  SOURCES ${NELVORA_FUZZ_DIR}/regressions_test.cpp LIBS nelvora_fuzz_targets)
target_compile_definitions(test_fuzz_regressions PRIVATE
  NELVORA_FUZZ_REGRESSIONS="${NELVORA_FUZZ_DIR}/regressions"
  NELVORA_FUZZ_CORPUS="${NELVORA_FUZZ_DIR}/corpus")

if(NELVORA_FUZZ)
  foreach(target loader compiler paths preprocessor calculator)
    add_executable(fuzz_${target} ${NELVORA_FUZZ_DIR}/fuzz_main.cpp)
    target_compile_definitions(fuzz_${target} PRIVATE NELVORA_FUZZ_TARGET="${target}")
    target_link_libraries(fuzz_${target} PRIVATE nelvora_fuzz_targets)
    target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
  endforeach()
  add_executable(make_loader_seeds ${NELVORA_FUZZ_DIR}/make_loader_seeds.cpp)
  target_link_libraries(make_loader_seeds PRIVATE nelvora_script)
endif()

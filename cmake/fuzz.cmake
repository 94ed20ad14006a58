# Fuzz targets (libFuzzer), built only with -DKV_FUZZ=ON by clang (`make fuzz` sets it up and
# runs them for FUZZ_SECONDS); never part of `make test`.
if(KV_FUZZ)
  add_executable(kv_fuzz_calls ${CMAKE_SOURCE_DIR}/fuzz/calls_fuzz.cpp
                               ${CMAKE_SOURCE_DIR}/src/shell/desktop/bridge.cpp)
  target_compile_options(kv_fuzz_calls PRIVATE -fsanitize=fuzzer)
  target_link_options(kv_fuzz_calls PRIVATE -fsanitize=fuzzer)
  target_link_libraries(kv_fuzz_calls PRIVATE kovalune_core)
  # The command bodies themselves, each input run against a scratch program and bounded in time.
  add_executable(kv_fuzz_commands ${CMAKE_SOURCE_DIR}/fuzz/commands_fuzz.cpp)
  target_compile_options(kv_fuzz_commands PRIVATE -fsanitize=fuzzer)
  target_link_options(kv_fuzz_commands PRIVATE -fsanitize=fuzzer)
  target_link_libraries(kv_fuzz_commands PRIVATE kovalune_core)
  # The secret cleaning: each cleaning of any text ends, cleans idempotently, and takes out a
  # seeded secret written into the text.
  add_executable(kv_fuzz_clean ${CMAKE_SOURCE_DIR}/fuzz/clean_fuzz.cpp)
  target_compile_options(kv_fuzz_clean PRIVATE -fsanitize=fuzzer)
  target_link_options(kv_fuzz_clean PRIVATE -fsanitize=fuzzer)
  target_link_libraries(kv_fuzz_clean PRIVATE kovalune_core)
  add_executable(kv_fuzz_seeds ${CMAKE_SOURCE_DIR}/fuzz/seeds.cpp)
  target_link_libraries(kv_fuzz_seeds PRIVATE kovalune_core)
endif()

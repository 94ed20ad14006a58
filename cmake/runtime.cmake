# Model runtime: libcurl for every HTTP call of the program's own, cpp-httplib for the
# stand-in peers that the tests and tools start on 127.0.0.1.
pkg_check_modules(KV_RUNTIME_CURL REQUIRED IMPORTED_TARGET libcurl)
# Debian builds cpp-httplib as a shared library with TLS, zlib and brotli switched on; its
# header must see the same switches (they change class layouts), which pkg-config supplies.
pkg_check_modules(KV_RUNTIME_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(kovalune_core PUBLIC PkgConfig::KV_RUNTIME_CURL PkgConfig::KV_RUNTIME_HTTPLIB)
# The source tree's folders in which the program also looks for llama-server and whisper-cli
# (before PATH), for programs built there by hand; `make deps` puts its own into the data folder.
target_compile_definitions(kovalune_core PRIVATE KV_LLAMA_BUILD_DIR="${CMAKE_SOURCE_DIR}/llama"
  KV_WHISPER_BUILD_DIR="${CMAKE_SOURCE_DIR}/whisper")
# The real-server benchmark shares the tests' tiny models, made in the build folder.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/bench/real_server_bench.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS KV_BUILD_DIR="${CMAKE_BINARY_DIR}" KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# The managed AI service that Settings `engine` "managed" reaches outside an organisation: the
# maker's by default; empty: this build offers no managed engine.
set(KV_MANAGED_URL "https://kovalune.app" CACHE STRING "https address of the managed AI service (empty: none)")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/engine/engine_choice.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "KV_MANAGED_URL=\"${KV_MANAGED_URL}\"")

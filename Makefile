# Kovalune: `make run` and `make test` each work from a fresh Debian 12 machine.
BUILD_DIR ?= build
JOBS      ?= $(shell nproc)
PREFIX    ?= /usr/local
CMAKE_FLAGS ?=
ifdef CI
CMAKE_FLAGS += -DKV_WERROR=ON
else
CMAKE_FLAGS += -DKV_WERROR=OFF
endif

.PHONY: all deps configure build test run bench clean install package fuzz

all: build

# Installs only what is missing; prints nothing when everything is there.
deps:
	@JOBS=$(JOBS) ./scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

# Everything: the program, its helpers, the stand-ins, the tests and the benchmarks.
build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Only the program and the helpers it runs (kv_program); the tests are `make test`'s to build.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kv_program
	@./$(BUILD_DIR)/kovalune

bench: build
	@./$(BUILD_DIR)/kv_bench

# Installs the program, its helpers and its desktop files into PREFIX, below DESTDIR when given,
# stripped. Builds only what it installs (kv_program and the icons), not the tests.
install: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kv_program kv_icons
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" --strip

# The Debian package of the same files, kovalune_VERSION_ARCH.deb in the build folder, with
# llama-server and whisper-cli built for any x86-64 (a few minutes more, once per version).
package: configure
	@JOBS=$(JOBS) ./scripts/model-programs.sh --portable
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kv_program kv_icons
	@cd $(BUILD_DIR) && cpack -G DEB --config CPackConfig.cmake -D CPACK_KV_PORTABLE_REQUIRED=ON

# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in their
# own folder and runs them for FUZZ_SECONDS each from a seed corpus made of the command table:
# the call readers, then the command bodies against a scratch program.
FUZZ_DIR     ?= build-fuzz
FUZZ_SECONDS ?= 3600
fuzz: deps
	@./scripts/install-fuzz-deps.sh
	@CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKV_SANITIZE=ON -DKV_FUZZ=ON -DKV_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target kv_fuzz_calls kv_fuzz_commands kv_fuzz_clean kv_fuzz_seeds
	@./scripts/run-fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	@rm -rf $(BUILD_DIR) $(FUZZ_DIR)

#!/usr/bin/env bash
# Runs the call fuzzer of a `make fuzz` build for a set time.
# Usage: run-fuzz.sh BUILD_DIR SECONDS. The corpus grows in BUILD_DIR/fuzz-corpus (kept between
# runs), seeded from the command table; a crash is saved as BUILD_DIR/fuzz-crash-* and the
# run exits non-zero.
set -euo pipefail
dir="$1"
seconds="$2"
mkdir -p "$dir/fuzz-corpus"
"$dir/kv_fuzz_seeds" "$dir/fuzz-seeds" >/dev/null
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
start=$(date +%s)
"$dir/kv_fuzz_calls" -max_total_time="$seconds" -max_len=262144 -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$dir/fuzz-crash-" "$dir/fuzz-corpus" "$dir/fuzz-seeds"
echo "fuzz: ran $(( $(date +%s) - start )) s clean"

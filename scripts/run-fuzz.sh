#!/usr/bin/env bash
# Runs the fuzzers of a `make fuzz` build for a set time each: the call readers, then the
# command bodies against a scratch program (a body not answered in time counts as a crash),
# then the secret cleaning (its corpus in BUILD_DIR/fuzz-corpus-clean, seeded from the same
# calls; a crash is saved as BUILD_DIR/fuzz-crash-clean-*).
# Usage: run-fuzz.sh BUILD_DIR SECONDS. The corpora grow in BUILD_DIR/fuzz-corpus and
# BUILD_DIR/fuzz-corpus-commands (kept between runs), seeded from the command table; a crash is
# saved as BUILD_DIR/fuzz-crash-* (fuzz-crash-commands-* for a body) and the run exits non-zero.
set -euo pipefail
dir="$1"
seconds="$2"
mkdir -p "$dir/fuzz-corpus" "$dir/fuzz-corpus-commands" "$dir/fuzz-corpus-clean"
"$dir/kv_fuzz_seeds" "$dir/fuzz-seeds" >/dev/null
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
start=$(date +%s)
"$dir/kv_fuzz_calls" -max_total_time="$seconds" -max_len=262144 -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$dir/fuzz-crash-" "$dir/fuzz-corpus" "$dir/fuzz-seeds"
echo "fuzz: call readers ran $(( $(date +%s) - start )) s clean"
start=$(date +%s)
# The program's threads keep what they cached between inputs: that is not a leak of one input.
"$dir/kv_fuzz_commands" -max_total_time="$seconds" -max_len=65536 -timeout=30 \
  -rss_limit_mb=6144 -detect_leaks=0 -print_final_stats=1 \
  -artifact_prefix="$dir/fuzz-crash-commands-" "$dir/fuzz-corpus-commands" "$dir/fuzz-seeds"
echo "fuzz: command bodies ran $(( $(date +%s) - start )) s clean"
start=$(date +%s)
# A cleaning slower than linear shows as a time-out on a long input.
"$dir/kv_fuzz_clean" -max_total_time="$seconds" -max_len=262144 -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$dir/fuzz-crash-clean-" "$dir/fuzz-corpus-clean" \
  "$dir/fuzz-seeds"
echo "fuzz: secret cleaning ran $(( $(date +%s) - start )) s clean"

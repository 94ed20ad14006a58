#!/usr/bin/env bash
# Checks that the C++ sources are formatted as the project's .clang-format says, with Debian
# 12's clang-format 14 (another major version formats some constructs differently).
# Usage: check-format.sh [--fix]. Prints each file that differs; exits 1 if any.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=clang-format-14
if ! command -v "$tool" >/dev/null; then
  echo "$tool is missing: run \`make deps\`" >&2
  exit 1
fi
mapfile -d '' files < <(find src tests bench tools fuzz -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if [[ "${1:-}" == --fix ]]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$tool" -i --style=file
  exit 0
fi
# Each file that differs once, however many places in it differ.
unformatted=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 50 -P "$(nproc)" "$tool" --style=file --dry-run --Werror 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u) || true
[[ -z "$unformatted" ]] && exit 0
sed 's/$/: not formatted (scripts\/check-format.sh --fix formats it)/' <<<"$unformatted"
exit 1

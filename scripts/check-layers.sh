#!/usr/bin/env bash
# Checks that the includes of src/ run only downwards, as scripts/layers.txt orders the floors.
# Usage: check-layers.sh [SRC_DIR [TABLE]]. Prints one line for each include against the order
# (file, include, the rule) and for each file the table does not place; exits 1 if any.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="${1:-$here/../src}"
table="${2:-$here/layers.txt}"

declare -A floor_of
floor=0
while read -r line; do
  line="${line%%#*}"
  [[ -z "${line// }" ]] && continue
  floor=$((floor + 1))
  for name in $line; do floor_of["$name"]=$floor; done
done <"$table"

# The floor of a path relative to src/: its longest named prefix; empty when none.
place() {
  local path="$1" best="" name
  for name in "${!floor_of[@]}"; do
    if [[ "$path" == "$name" || "$path" == "$name/"* ]] && ((${#name} > ${#best})); then
      best="$name"
    fi
  done
  [[ -n "$best" ]] && echo "${floor_of[$best]} $best"
}

status=0
declare -A placed
cd "$src"
while IFS= read -r file; do
  file="${file#./}"
  where="$(place "$file" || true)"
  if [[ -z "$where" ]]; then
    echo "src/$file: not placed on any floor of $(basename "$table")"
    status=1
    continue
  fi
  read -r own own_name <<<"$where"
  while IFS= read -r include; do
    [[ -z "$include" ]] && continue
    if [[ -z "${placed[$include]+x}" ]]; then placed["$include"]="$(place "$include" || true)"; fi
    target="${placed[$include]}"
    [[ -z "$target" ]] && continue  # not one of ours (a header beside the file, say)
    read -r other other_name <<<"$target"
    if ((other > own)); then
      echo "src/$file: includes \"$include\": $own_name (floor $own) may not include $other_name (floor $other)"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
exit $status

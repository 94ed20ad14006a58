#!/usr/bin/env bash
# Checks that the includes of src/ run only downwards, as scripts/layers.txt orders the floors.
# Usage: check-layers.sh [SRC_DIR [TABLE]]. Prints one line for each include against the order
# (file, include, the rule), for each forward declaration of a higher floor's namespace
# (`namespace kv::state { struct AppState; }` in a file below the state), and for each file the
# table does not place; exits 1 if any.
#
# A name of the table may carry the only names its files may include besides their own:
# `shell/desktop=base,shell` lets the desktop host include base and shell and nothing else.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="${1:-$here/../src}"
table="${2:-$here/layers.txt}"

declare -A floor_of allowed_of
floor=0
while read -r line; do
  line="${line%%#*}"
  [[ -z "${line// }" ]] && continue
  floor=$((floor + 1))
  for name in $line; do
    if [[ "$name" == *=* ]]; then
      allowed_of["${name%%=*}"]="${name#*=}"
      name="${name%%=*}"
    fi
    floor_of["$name"]=$floor
  done
done <"$table"

# Whether `name` is one of the comma-separated `list`.
listed() {
  local name="$1" list=",$2,"
  [[ "$list" == *",$name,"* ]]
}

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
    elif [[ -n "${allowed_of[$own_name]+x}" && "$other_name" != "$own_name" ]] &&
      ! listed "$other_name" "${allowed_of[$own_name]}"; then
      echo "src/$file: includes \"$include\": $own_name may include only ${allowed_of[$own_name]//,/, }"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  # Forward declarations: each "NAMESPACE TYPE" declared inside a `namespace kv::...` block.
  while read -r space type; do
    [[ -z "$space" ]] && continue
    target="$(place "${space//:://}" || true)"
    [[ -z "$target" ]] && continue
    read -r other other_name <<<"$target"
    if ((other > own)); then
      echo "src/$file: declares kv::$space::$type: $own_name (floor $own) may not name $other_name (floor $other)"
      status=1
    fi
  done < <(awk '
    /^[[:space:]]*namespace[[:space:]]+kv::[A-Za-z0-9_:]+[[:space:]]*\{/ {
      space = $0; sub(/^[[:space:]]*namespace[[:space:]]+kv::/, "", space); sub(/[[:space:]]*\{.*/, "", space)
      if ($0 ~ /\}/) { inner = $0; sub(/^[^{]*\{/, "", inner); sub(/\}.*/, "", inner); declared(space, inner); next }
      next
    }
    /^}/ { space = ""; next }
    space != "" { declared(space, $0) }
    function declared(space, text,   n, i, parts) {
      n = split(text, parts, ";")
      for (i = 1; i < n; i++)
        if (parts[i] ~ /^[[:space:]]*(struct|class|union|enum[[:space:]]+class)[[:space:]]+[A-Za-z0-9_]+[[:space:]]*$/) {
          sub(/^[[:space:]]*(struct|class|union|enum[[:space:]]+class)[[:space:]]+/, "", parts[i]); sub(/[[:space:]]+$/, "", parts[i])
          print space, parts[i]
        }
    }' "$file")
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
exit $status

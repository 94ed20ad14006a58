#!/usr/bin/env bash
# The watch around a run of the test suite. CTest runs "begin" before every other test and
# "end" after all of them (the set-up and clean-up of the fixture that every test requires).
#   suite-watch.sh begin BUILD_DIR   notes the account's own data folder as it is
#   suite-watch.sh end BUILD_DIR     fails when a process that the suite started still runs (and
#                                    ends it), when a throw-away home of the suite is left in the
#                                    temporary folder (and removes it), or when the account's data
#                                    folder changed
# The tests mark every process they start with KV_TEST_SUITE=BUILD_DIR in its environment
# (tests/support/own_folders.cpp; CTest gives the suites run through tests/run_with_*.sh the
# mark from their start, so their keyring daemon, X server and sound server carry it too), so
# that a run of another build folder is not mistaken for this one. The throw-away homes
# (kv-test-home-* of the test program, kv-suite-home-* of tests/run_with_keyring.sh) hold the
# same mark in a file "suite". The data folder is the one the program would use for this account.
set -euo pipefail
action="${1:?begin or end}"
build="$(cd "${2:?build folder}" && pwd)"
state="$build/suite-watch"
data="${XDG_DATA_HOME:-$HOME/.local/share}/com.kovalune.desktop"

# One line a file or folder of the data folder: kind, size, time of its last change, name.
listing() {
  if [[ -e "$data" ]]; then
    find "$data" -printf '%y %s %T@ %C@ %P\n' | LC_ALL=C sort
  else
    echo "absent"
  fi
}

# The processes that carry this build folder's mark, as "pid command line".
marked() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid="${environ#/proc/}"
    pid="${pid%/environ}"
    [[ "$pid" == "$$" ]] && continue
    if grep -qzxF "KV_TEST_SUITE=$build" "$environ" 2>/dev/null; then
      echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    fi
  done
}

# The throw-away homes in the temporary folder that carry this build folder's mark.
left_homes() {
  local home
  for home in "${TMPDIR:-/tmp}"/kv-test-home-* "${TMPDIR:-/tmp}"/kv-suite-home-*; do
    [[ -f "$home/suite" ]] && [[ "$(<"$home/suite")" == "$build" ]] && echo "$home"
  done
  return 0
}

case "$action" in
  begin)
    mkdir -p "$state"
    # What an earlier run of this build folder left (it was stopped hard) is not this run's.
    while read -r home; do
      [[ -n "$home" ]] || continue
      echo "suite-watch: removing $home, left by an earlier run"
      rm -rf "$home"
    done <<<"$(left_homes)"
    listing >"$state/data-folder.before"
    ;;
  end)
    failed=0
    left="$(marked)"
    if [[ -n "$left" ]]; then
      echo "suite-watch: still running after the suite (now ended):"
      echo "$left"
      while read -r pid _; do kill -KILL "$pid" 2>/dev/null || true; done <<<"$left"
      failed=1
    fi
    homes="$(left_homes)"
    if [[ -n "$homes" ]]; then
      echo "suite-watch: throw-away homes left in the temporary folder (now removed):"
      echo "$homes"
      while read -r home; do rm -rf "$home"; done <<<"$homes"
      failed=1
    fi
    if [[ -f "$state/data-folder.before" ]]; then
      if ! diff <(cat "$state/data-folder.before") <(listing) >"$state/data-folder.diff"; then
        echo "suite-watch: the suite changed the account's data folder $data:"
        cat "$state/data-folder.diff"
        failed=1
      fi
    fi
    exit "$failed"
    ;;
  *)
    echo "suite-watch: begin or end, not $action" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Runs a command inside its own D-Bus session with a fresh, unlocked Secret Service
# (gnome-keyring-daemon), in a throw-away HOME so that no older login keyring is found. The
# command's exit status is this script's; TERM, INT and HUP reach the command; the keyring
# daemon ends with the session and the throw-away folder is removed, however the command ended.
# The folder ("kv-suite-home-*" in the temporary folder) notes the suite's mark KV_TEST_SUITE,
# so that the watch after the whole run (scripts/suite-watch.sh) finds one that was left.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/support/session.sh"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kv-suite-home-XXXXXX")
# shellcheck disable=SC2064  # the folder is fixed now
trap "kv_end_noted '$tmp/run'; rm -rf '$tmp'" EXIT
printf '%s\n' "${KV_TEST_SUITE:-}" >"$tmp/suite"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
       XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run" KV_SESSION_SH="$here/support/session.sh"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
rc=0
kv_keyring_session unlocked "$@" || rc=$?
exit "$rc"

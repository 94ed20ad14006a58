#!/usr/bin/env bash
# Runs a command inside its own D-Bus session with a Secret Service (gnome-keyring-daemon) whose
# keyrings live below the given folder, which stays after the run, so that a second run finds the
# login keyring of the first:
#   run_with_keyring_home.sh FOLDER unlocked COMMAND...   the daemon unlocks (or makes) the login
#                                                         keyring with the test password
#   run_with_keyring_home.sh FOLDER locked COMMAND...     the daemon starts without its password,
#                                                         as after a login that did not unlock it;
#                                                         no display, so no prompt can be shown
#   run_with_keyring_home.sh FOLDER prompted COMMAND...   locked as above, on an X display of its own
#                                                         (Xvfb) where the Secret Service's unlock
#                                                         prompt shows; a stand-in for the user
#                                                         types the test password into it
# The command's exit status is this script's, TERM, INT and HUP reach it, and the daemons end with
# the session (the folder stays).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/support/session.sh"
base=$1 mode=$2
shift 2
export HOME="$base/home" XDG_DATA_HOME="$base/data" XDG_CONFIG_HOME="$base/config" \
       XDG_CACHE_HOME="$base/cache" XDG_RUNTIME_DIR="$base/run" KV_SESSION_SH="$here/support/session.sh"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# shellcheck disable=SC2064  # the folder is fixed now
trap "kv_end_noted '$XDG_RUNTIME_DIR'" EXIT
rc=0
case "$mode" in
  unlocked)
    kv_keyring_session unlocked "$@" || rc=$? ;;
  locked)
    unset DISPLAY WAYLAND_DISPLAY
    kv_keyring_session locked "$@" || rc=$? ;;
  prompted)
    unset WAYLAND_DISPLAY DISPLAY
    kv_run_forwarding dbus-run-session -- bash -c '
      set -u
      source "$KV_SESSION_SH"
      x="$XDG_RUNTIME_DIR/x"
      mkdir -p "$x"
      Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$x/display" >"$x/xvfb.log" 2>&1 &
      xvfb=$!
      kv_note_pid xvfb "$xvfb"
      for _ in $(seq 100); do [[ -s "$x/display" ]] && break; sleep 0.05; done
      if [[ ! -s "$x/display" ]]; then
        echo "run_with_keyring_home: Xvfb did not start" >&2; cat "$x/xvfb.log" >&2; kill "$xvfb"; exit 1
      fi
      export DISPLAY=":$(head -n1 "$x/display")"
      # The prompter is started by the bus, which must know the display.
      dbus-update-activation-environment DISPLAY
      kv_start_keyring locked || exit 1
      (
        window=$(timeout 60 xdotool search --sync --onlyvisible --class gcr-prompter | head -n1)
        [[ -n "$window" ]] || { echo "run_with_keyring_home: no unlock prompt showed" >&2; exit 1; }
        xdotool windowfocus --sync "$window"
        xdotool type --delay 20 "kovalune-test"
        xdotool key Return
      ) &
      typist=$!
      "$@"
      rc=$?
      # Without its display the stand-in for the user stops looking for the prompt.
      kv_end_noted "$XDG_RUNTIME_DIR"
      wait "$typist" 2>/dev/null
      exit $rc' kv-keyring "$@" || rc=$? ;;
  *) echo "usage: $0 FOLDER unlocked|locked|prompted COMMAND..." >&2; exit 2 ;;
esac
exit "$rc"

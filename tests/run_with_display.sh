#!/usr/bin/env bash
# Runs a command on an X display of its own: Xvfb (1920x1080, 24 bits) with the openbox window
# manager, inside the D-Bus session with an unlocked keyring and the throw-away HOME of
# run_with_keyring.sh (the tray and notifications speak D-Bus; the program keeps its database
# key in the keyring), so that nothing of the user's desktop is read or written. Xvfb and openbox
# end with the command (or with that script's clean-up, which ends every server it noted).
#   tests/run_with_display.sh COMMAND [ARG...]
set -euo pipefail
unset WAYLAND_DISPLAY DISPLAY
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
exec "$(dirname "$0")/run_with_keyring.sh" bash -c '
  set -u
  source "$KV_SESSION_SH"
  x="$XDG_RUNTIME_DIR/x"
  mkdir -p "$x"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$x/display" >"$x/xvfb.log" 2>&1 &
  xvfb=$!
  kv_note_pid xvfb "$xvfb"
  for _ in $(seq 100); do [[ -s "$x/display" ]] && break; sleep 0.05; done
  if [[ ! -s "$x/display" ]]; then
    echo "run_with_display: Xvfb did not start" >&2; cat "$x/xvfb.log" >&2; kill "$xvfb" 2>/dev/null; exit 1
  fi
  export DISPLAY=":$(head -n1 "$x/display")"
  openbox >"$x/openbox.log" 2>&1 &
  wm=$!
  kv_note_pid openbox "$wm"
  # The window manager is up once it has claimed the root window.
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.05; done
  "$@"
  rc=$?
  kill "$wm" "$xvfb" 2>/dev/null
  wait "$wm" "$xvfb" 2>/dev/null
  exit $rc' kv-display "$@"

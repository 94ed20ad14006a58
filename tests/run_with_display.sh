#!/usr/bin/env bash
# Runs a command on an X display of its own: Xvfb (1920x1080, 24 bits) with the openbox window
# manager, inside its own D-Bus session (the tray and notifications speak D-Bus) with an
# unlocked keyring (the program keeps its database key there), in a throw-away HOME so that
# nothing of the user's desktop is read or written.
#   tests/run_with_display.sh COMMAND [ARG...]
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
       XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 KV_DISPLAY_TMP="$tmp"

exec dbus-run-session -- bash -c '
  set -u
  printf "kovalune-test" | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null 2>&1
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$KV_DISPLAY_TMP/display" \
       >"$KV_DISPLAY_TMP/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [[ -s "$KV_DISPLAY_TMP/display" ]] && break; sleep 0.05; done
  if [[ ! -s "$KV_DISPLAY_TMP/display" ]]; then
    echo "run_with_display: Xvfb did not start" >&2; cat "$KV_DISPLAY_TMP/xvfb.log" >&2; kill "$xvfb" 2>/dev/null; exit 1
  fi
  export DISPLAY=":$(head -n1 "$KV_DISPLAY_TMP/display")"
  openbox >"$KV_DISPLAY_TMP/openbox.log" 2>&1 &
  wm=$!
  # The window manager is up once it has claimed the root window.
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.05; done
  "$@"
  rc=$?
  kill "$wm" "$xvfb" 2>/dev/null
  wait "$wm" "$xvfb" 2>/dev/null
  exit $rc' kv-display "$@"

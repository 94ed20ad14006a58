#!/usr/bin/env bash
# Runs a command inside its own D-Bus session with a Secret Service (gnome-keyring-daemon) whose
# keyrings live below the given folder, which stays after the run, so that a second run finds the
# login keyring of the first:
#   run_with_keyring_home.sh FOLDER unlocked COMMAND...   the daemon unlocks (or makes) the login
#                                                         keyring with the test password
#   run_with_keyring_home.sh FOLDER locked COMMAND...     the daemon starts without its password,
#                                                         as after a login that did not unlock it;
#                                                         no display, so no prompt can be shown
set -euo pipefail
base=$1 mode=$2
shift 2
export HOME="$base/home" XDG_DATA_HOME="$base/data" XDG_CONFIG_HOME="$base/config" \
       XDG_CACHE_HOME="$base/cache" XDG_RUNTIME_DIR="$base/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
case "$mode" in
  unlocked)
    exec dbus-run-session -- bash -c '
      printf "kovalune-test" | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null 2>&1
      exec "$@"' kv-keyring "$@" ;;
  locked)
    unset DISPLAY WAYLAND_DISPLAY
    exec dbus-run-session -- bash -c '
      gnome-keyring-daemon --daemonize --components=secrets >/dev/null 2>&1 </dev/null
      exec "$@"' kv-keyring "$@" ;;
  *) echo "usage: $0 FOLDER unlocked|locked COMMAND..." >&2; exit 2 ;;
esac

# Shell functions for the runners tests/run_with_*.sh (sourced, not run): a command run in a
# process group of its own that the signals of its runner reach, and the Secret Service and the
# other servers of a session, each started as a child whose pid is noted so that it ends with
# its session instead of outliving it.
#
# A server that a runner starts notes its pid in $XDG_RUNTIME_DIR/pids/NAME; kv_end_noted ends
# those still running. Every process keeps the runner's environment, so that the mark
# KV_TEST_SUITE that CTest gives a suite (CMakeLists.txt) lets the watch after the whole run
# (scripts/suite-watch.sh) find one that outlived its suite all the same.

# Runs "$@" in a process group of its own and waits for it, passing TERM, INT and HUP that reach
# this shell on to the whole group; returns the command's exit status (128+N after signal N).
# (A command started with `&` by a shell without job control would ignore INT: hence the group.)
kv_run_forwarding() {
  local child rc signal
  set -m
  "$@" &
  child=$!
  set +m
  for signal in TERM INT HUP; do
    # shellcheck disable=SC2064  # the pid is fixed now
    trap "kill -$signal -- -$child 2>/dev/null || true" "$signal"
  done
  while :; do
    rc=0
    wait "$child" || rc=$?
    # A trapped signal ends `wait` early while the command still runs.
    kill -0 "$child" 2>/dev/null || break
  done
  trap - TERM INT HUP
  return "$rc"
}

# Notes the pid of a server the session started.
kv_note_pid() {
  mkdir -p "$XDG_RUNTIME_DIR/pids"
  echo "$2" >"$XDG_RUNTIME_DIR/pids/$1"
}

# Ends the servers noted under the runtime folder $1 that still run: TERM, then KILL after two
# seconds, and waits until each is gone (so that none writes into a folder about to go).
kv_end_noted() {
  local file pid _
  for file in "$1"/pids/*; do
    [[ -f "$file" ]] || continue
    pid=$(<"$file")
    rm -f "$file"
    [[ "$pid" =~ ^[0-9]+$ ]] || continue
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null || true
    for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  done
}

# Starts the Secret Service (gnome-keyring-daemon) on the session bus: "unlocked" unlocks (or
# makes) the login keyring with the test password, "locked" starts without it. The daemon
# detaches itself once it is ready (its login keyring made and unlocked); its pid, asked of the
# bus, is noted, so that it ends with the session.
kv_start_keyring() {
  local pid _
  if [[ "$1" == unlocked ]]; then
    printf "kovalune-test" | gnome-keyring-daemon --daemonize --unlock --components=secrets \
      >/dev/null 2>&1
  else
    gnome-keyring-daemon --daemonize --components=secrets </dev/null >/dev/null 2>&1
  fi
  for _ in $(seq 200); do
    pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
      sed -n 's/^ *uint32 \([0-9]*\)$/\1/p')
    if [[ -n "$pid" ]]; then
      kv_note_pid keyring "$pid"
      return 0
    fi
    sleep 0.05
  done
  echo "the Secret Service did not start" >&2
  return 1
}

# Runs "$@" in a D-Bus session of its own with the Secret Service started as kv_start_keyring
# $1 starts it ("unlocked" or "locked"), forwarding the runner's signals; the keyring daemon
# ends with the session; returns the command's exit status. KV_SESSION_SH names this file.
kv_keyring_session() {
  kv_run_forwarding dbus-run-session -- bash -c '
    set -u
    source "$KV_SESSION_SH"
    kv_start_keyring "$1" || exit 1
    shift
    rc=0
    "$@" || rc=$?
    kv_end_noted "$XDG_RUNTIME_DIR"
    exit $rc' kv-keyring "$@"
}

# Shell functions for the runners tests/run_with_*.sh (sourced, not run): a command run so that
# the signals of its runner or its terminal reach it, and the Secret Service and the other
# servers of a session, each started as a child whose pid is noted so that it ends with its
# session instead of outliving it.
#
# A server that a runner starts notes its pid and start time in $XDG_RUNTIME_DIR/pids/NAME;
# kv_end_noted ends those still running, and nothing else. Every process keeps the runner's environment, so that the mark
# KV_TEST_SUITE that CTest gives a suite (CMakeLists.txt) lets the watch after the whole run
# (scripts/suite-watch.sh) find one that outlived its suite all the same.

# Runs "$@" and waits for it; returns the command's exit status (128+N after signal N).
# Standard input a terminal (a run by hand): the command runs in the foreground, in this shell's
# process group, which is the terminal's. A group of its own would be a background one there:
# its first read of the terminal stops it (SIGTTIN) and the runner would wait for ever, deaf to
# Ctrl-C. In the foreground Ctrl-C and the terminal's hang-up reach the command from the
# terminal itself.
# Otherwise (CTest, a pipe): in a process group of its own, passing TERM, INT and HUP that reach
# this shell on to the whole group. (A command started with `&` by a shell without job control
# would ignore INT: hence the group.)
kv_run_forwarding() {
  local child rc signal
  if [[ -t 0 ]]; then
    rc=0
    "$@" || rc=$?
    return "$rc"
  fi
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

# The start time of process $1 (field 22 of /proc/PID/stat, in clock ticks since boot), empty
# when there is no such process. A pid with its start time names one process for good: a pid
# alone may name another process once the first has ended.
kv_start_time() {
  local stat rest fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # The command's name (field 2) may hold spaces and parentheses: the fields after it follow the
  # last ")".
  rest=${stat##*) }
  read -r -a fields <<<"$rest"
  # A process that has ended but is not reaped yet (state Z) is gone all the same.
  [[ "${fields[0]:-Z}" == Z ]] && return 0
  echo "${fields[19]:-}"
}

# Notes the pid of a server the session started, with its start time.
kv_note_pid() {
  mkdir -p "$XDG_RUNTIME_DIR/pids"
  echo "$2 $(kv_start_time "$2")" >"$XDG_RUNTIME_DIR/pids/$1"
}

# Whether pid $1 is still the process noted with start time $2. A file left by a run that was
# killed hard names a pid that may since belong to anything else: without a start time that
# matches, the process is not ours and is left alone.
kv_still_noted() {
  [[ -n "$2" && "$(kv_start_time "$1")" == "$2" ]]
}

# Ends the servers noted under the runtime folder $1 that still run (each still the process
# noted): TERM, then KILL after two seconds, and waits until each is gone (so that none writes
# into a folder about to go).
kv_end_noted() {
  local file pid start _
  for file in "$1"/pids/*; do
    [[ -f "$file" ]] || continue
    pid="" start=""
    read -r pid start <"$file" || true
    rm -f "$file"
    [[ "$pid" =~ ^[0-9]+$ ]] || continue
    kv_still_noted "$pid" "$start" || continue
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 40); do kv_still_noted "$pid" "$start" || break; sleep 0.05; done
    kv_still_noted "$pid" "$start" || continue
    kill -KILL "$pid" 2>/dev/null || true
    for _ in $(seq 40); do kv_still_noted "$pid" "$start" || break; sleep 0.05; done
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

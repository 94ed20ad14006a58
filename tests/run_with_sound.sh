#!/usr/bin/env bash
# Runs a command beside a sound server of its own, inside the D-Bus session with an unlocked
# keyring and the throw-away HOME of run_with_keyring.sh: PulseAudio on a private socket with
# two null sinks, "kv_others" (the default sink, whose monitor is what the program records as
# the system audio) and "kv_mic" (whose monitor is the default source, the microphone). Tests
# speak into the microphone with `paplay -d kv_mic` and as the others with plain `paplay`.
# A faint noise (well under what counts as a sound) plays into each sink all along, so that
# both monitors deliver sound all the time with a noise floor, as a real microphone does
# (digital silence throws the recogniser of the stand-in whisper-cli off). The sound server runs
# as a child of the session (no idle exit, so never on its own) and ends with the command.
#   tests/run_with_sound.sh COMMAND [ARG...]
set -euo pipefail
exec "$(dirname "$0")/run_with_keyring.sh" bash -c '
  set -u
  source "$KV_SESSION_SH"
  dir="$XDG_RUNTIME_DIR/sound"
  mkdir -p "$dir" "$HOME/.config/pulse"
  echo "autospawn = no" >"$HOME/.config/pulse/client.conf"
  export PULSE_SERVER="unix:$dir/native" PULSE_RUNTIME_PATH="$dir"
  pulseaudio --daemonize=no -n --exit-idle-time=-1 --use-pid-file=yes --log-target="file:$dir/pulse.log" \
    -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
    -L "module-null-sink sink_name=kv_others" -L "module-null-sink sink_name=kv_mic" >/dev/null 2>&1 &
  pulse=$!
  kv_note_pid pulseaudio "$pulse"
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  if ! pactl info >/dev/null 2>&1; then
    echo "run_with_sound: the sound server did not start" >&2; cat "$dir/pulse.log" >&2; exit 1
  fi
  pactl set-default-sink kv_others
  pactl set-default-source kv_mic.monitor
  noise() { sox -q -n -r 16000 -c 1 -b 16 -e signed-integer -t raw - synth 3600 whitenoise vol 0.003; }
  noise | pacat -d kv_mic --rate=16000 --channels=1 --format=s16le &
  quiet_mic=$!
  noise | pacat -d kv_others --rate=16000 --channels=1 --format=s16le &
  quiet_others=$!
  "$@"
  rc=$?
  kill "$quiet_mic" "$quiet_others" 2>/dev/null
  wait "$quiet_mic" "$quiet_others" 2>/dev/null
  pactl exit >/dev/null 2>&1 || true
  kv_end_noted "$XDG_RUNTIME_DIR"
  exit $rc' kv-sound "$@"

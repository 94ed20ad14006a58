#!/usr/bin/env bash
# The resident memory of `kovalune --headless` with capture and the memory engine running:
# the program of a build folder starts on an X display of its own (tests/run_with_display.sh:
# Xvfb, openbox, a D-Bus session with an unlocked keyring, a throw-away HOME), with a GTK
# window in front for capture to read and the stand-in llama-server as its bundled model
# server in the data folder. After SECONDS (60 unless given) it prints the process's resident
# memory and threads from /proc, the desktop libraries it has mapped, and ends the program.
#   scripts/measure-headless-memory.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=$(realpath "${1:-build}")
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)

if [[ -z "${KV_MEASURE_INSIDE:-}" ]]; then
  for f in kovalune fake_llama_server kv_gtk_window; do
    [[ -x "$build/$f" ]] || { echo "measure: $build/$f is missing (build first)" >&2; exit 1; }
  done
  KV_MEASURE_INSIDE=1 exec "$here/../tests/run_with_display.sh" "$0" "$build" "$seconds"
fi

# Inside: HOME, XDG_* and DISPLAY belong to this run alone.
data="$XDG_DATA_HOME/com.kovalune.desktop"
mkdir -p "$data/llama" "$data/models"
cp "$build/fake_llama_server" "$data/llama/llama-server"
cat >"$data/llama/fake-llama.json" <<'EOF'
{"replies": [{"content": "{\"keep\": true, \"kind\": \"note\", \"title\": \"Quarterly planning\", \"summary\": \"Budget review with the design team on Thursday.\", \"people\": [], \"organizations\": [], \"dates\": [\"Thursday\"], \"numbers\": [], \"projects\": [], \"tasks\": [], \"decisions\": [], \"facts\": [], \"confidence\": 0.8}", "tokens_per_second": 31.5}]}
EOF
# The model files the engine looks for: their names are all it reads before it starts the server.
for model in $(grep -ho '"[A-Za-z0-9._-]\+\.gguf"' "$here/../src/engine/model_catalogue.h" | tr -d '"' | sort -u); do
  echo model >"$data/models/$model"
done

program=
"$build/kv_gtk_window" "$XDG_RUNTIME_DIR/window-ready" "Planning" &
window=$!
# Whatever happens below, the program (which ends its model server) and the window end too.
finish() {
  if [[ -n $program ]]; then kill -TERM "$program" 2>/dev/null || true; wait "$program" 2>/dev/null || true; fi
  kill "$window" 2>/dev/null || true
  wait "$window" 2>/dev/null || true
}
trap finish EXIT
for _ in $(seq 100); do [[ -s "$XDG_RUNTIME_DIR/window-ready" ]] && break; sleep 0.05; done
xdotool mousemove 40 40 >/dev/null 2>&1 || true

"$build/kovalune" --headless >"$XDG_RUNTIME_DIR/out.txt" 2>&1 &
program=$!
sleep "$seconds"

status=/proc/$program/status
if [[ ! -r $status ]]; then
  echo "measure: the program ended early" >&2; cat "$XDG_RUNTIME_DIR/out.txt" >&2; program=; exit 1
fi
field() { awk -v k="$1:" '$1 == k { print $2 }' "$status"; }
mb() { awk -v kb="$1" 'BEGIN { printf "%.1f MB", kb / 1024 }'; }
echo "kovalune --headless after ${seconds} s (pid $program)"
echo "  resident  $(mb "$(field VmRSS)")  (anonymous $(mb "$(field RssAnon)"), files $(mb "$(field RssFile)"), shared memory $(mb "$(field RssShmem)"))"
echo "  threads   $(field Threads): $(cat /proc/$program/task/*/comm | sort | uniq -c | awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }')"
desktop=$(grep -oE '/[^ ]*(libkovalune-desktop|libgtk-3|libwebkit2gtk|libjavascriptcore|libgst)[^ /]*\.so[^ ]*' \
            /proc/$program/maps | sort -u | xargs -r -n1 basename | tr '\n' ' ' || true)
echo "  desktop libraries mapped: ${desktop:-none}"
echo "  the largest files resident:"
awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "" ? "[anonymous]" : $6) } $1 == "Rss:" { rss[name] += $2 }
     END { for (n in rss) printf "%8.1f MB  %s\n", rss[n] / 1024, n }' /proc/$program/smaps |
  sort -rn | head -n 12 | sed 's/^/  /'
memories=$(grep -c "engine: memory for activity" "$data/kovalune.log" || true)
echo "  memories made: $memories"

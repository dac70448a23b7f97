#!/usr/bin/env bash
# Resident memory and CPU of the desktop client in a busy room.
#   bench/client_load.sh BUILD_DIR [PLAYERS] [TALKERS] [SECONDS]    (PERF_OUT=FILE: also profile,
#   PERF_FREQ samples a second; LOW_DELAY=1: on the low-delay playback route; ECHO_CANCEL=1: with
#   echo cancellation ("Echo cancellation" checked); PULSE_DISABLE_SHM=no:
#   the sound server shares memory with the client, as on a desktop)
# Starts a private X server and a server with room for everybody, connects orvane, lets
# chorvanta-load bring PLAYERS more players of whom TALKERS talk all the time, and reports the
# client's CPU share of one core over the talking period and its resident memory at the end.
set -euo pipefail
build="$(cd "${1:?build directory}" && pwd)"
players="${2:-50}"
talkers="${3:-32}"
seconds="${4:-20}"
port="${PORT:-$((20000 + RANDOM % 20000))}"
dir="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

if [[ -z "${DISPLAY:-}" ]]; then
  for n in $(seq 140 199); do [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || break; done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 50); do [[ -S /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
fi
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-xcb}"
export ORVANE_KEY_CHANNEL="OrvaneBench$$"

# A private sound server. Its microphone is a null source: silence in real time, delivered at the
# pace the recording stream asks for, as a sound card's timer-scheduled source would; its speaker
# runs on the clock and is drained.
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/pulse-server.sh" start "$dir/pulse"
pids+=($(cat "$dir/pulse/pid"))
while IFS= read -r line; do export "${line?}"; done < <("$root/scripts/pulse-server.sh" env "$dir/pulse")
pactl load-module module-null-source source_name=quiet rate=8000 channels=1 > /dev/null
pactl set-default-source quiet
cat "$dir/pulse/speaker" > /dev/null &
pids+=($!)

printf '[Server]\nMaxPlayers=255\n' > "$dir/server.ini"
"$build/src/chorvanta-server" --config "$dir/server.ini" --port "$port" --quiet > "$dir/server.log" &
pids+=($!)
for _ in $(seq 50); do grep -q listening "$dir/server.log" 2>/dev/null && break; sleep 0.1; done

# The program keeps its settings beside itself: run a copy from the scratch folder.
cp "$build/src/orvane" "$dir/"
# LOW_DELAY=1: the client plays on the low-delay route ("Low delay" checked).
if [[ "${LOW_DELAY:-0}" == 1 ]]; then printf '[Playback]\r\nLowDelay=1\r\n' >> "$dir/Settings.ini"; fi
# ECHO_CANCEL=1: the microphone's sound goes through the echo canceller.
if [[ "${ECHO_CANCEL:-0}" == 1 ]]; then printf '[Processing]\r\nEchoCancel=1\r\n' >> "$dir/Settings.ini"; fi
[[ -e "$build/src/libtapwick.so" ]] && cp "$build/src/libtapwick.so" "$dir/"
"$dir/orvane" --connect "127.0.0.1:$port" --name measure > "$dir/orvane.log" 2>&1 &
client=$!
pids+=($client)
sleep 3

# The talkers send real coded speech, so the client decodes what a real room would give it.
"$build/bench/celp_payload" "$dir/speech.celp" > /dev/null
"$build/src/chorvanta-load" --port "$port" --clients "$players" --talkers "$talkers" \
  --duration "$seconds" --payload "$dir/speech.celp" > "$dir/load.log" 2>&1 &
load=$!
pids+=($load)

# CPU time in nanoseconds from the scheduler's own accounting (finer than clock ticks), per
# thread as "name|ns|wake-ups" lines; the name may hold blanks: it sits between the parentheses.
thread_times() {
  for t in /proc/"$client"/task/*; do
    w=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status")
    ns=$(awk '{print $1}' "$t/schedstat")
    sed -E 's/^[0-9]+ \((.*)\) .*$/\1/' "$t/stat" | awk -v ns="$ns" -v w="$w" '{print $0 "|" ns "|" w}'
  done 2>/dev/null | sort
}
# Logins and handshakes first, then measure the middle of the talking period.
sleep $((seconds / 4 + 3))
s0=$(date +%s.%N); thread_times > "$dir/threads0"
# The client's CPU second by second as well: on a virtual machine whose host is busy, the time
# a stalled virtual CPU waits is charged to whatever thread was running, so some seconds read
# high; the spread shows how much of a figure is the host.
(
  while sleep 1; do
    echo "$(date +%s.%N) $(cat /proc/"$client"/task/*/schedstat 2>/dev/null | awk '{n += $1} END {print n}')"
  done
) > "$dir/seconds" &
sampler=$!
pids+=($sampler)
if [[ -n "${PERF_OUT:-}" ]]; then
  # Where the time goes: perf report -i "$PERF_OUT"
  perf record -q -F ${PERF_FREQ:-499} -g -p "$client" -o "$PERF_OUT" -- sleep $((seconds / 2)) 2>/dev/null
else
  sleep $((seconds / 2))
fi
s1=$(date +%s.%N); thread_times > "$dir/threads1"
kill "$sampler" 2>/dev/null || true
rss=$(awk '/VmRSS/ {print $2}' "/proc/$client/status")
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$client/status")
wait "$load" || true
echo "players=$players talkers=$talkers"
# Threads of the same name are summed; a thread's wake-ups are its context switches.
awk -F'|' -v s="$s0" -v e="$s1" '
  FNR == NR { before[$1] += $2; wbefore[$1] += $3; next }
  { after[$1] += $2; wafter[$1] += $3 }
  END {
    for (n in after) total += after[n] - before[n]
    printf "client CPU: %.2f%% of one core\n", 100 * total / 1e9 / (e - s)
    for (n in after) { d = after[n] - before[n]; w = wafter[n] - wbefore[n]
      if (d > 0 || w > 0) printf "  thread %-16s %5.2f%%  %6.1f wake-ups/s\n", n, 100 * d / 1e9 / (e - s), w / (e - s) } }
' "$dir/threads0" "$dir/threads1"
awk 'NR > 1 && $2 > n { print 100 * ($2 - n) / 1e9 / ($1 - t) } { t = $1; n = $2 }' "$dir/seconds" |
  sort -n | awk '{ v[NR] = $1 } END { if (NR > 2) printf "  second by second: median %.2f%%, lower quartile %.2f%%, busiest %.2f%% (%d seconds)\n", v[int((NR + 1) / 2)], v[int(NR / 4) + 1], v[NR], NR }'
echo "client resident memory: $((rss / 1024)) MB now, $((hwm / 1024)) MB peak"
tail -5 "$dir/load.log"
# Anything the client wrote (it should be quiet; writing costs CPU too).
lines=$(wc -l < "$dir/orvane.log")
if ((lines > 0)); then echo "client output: $lines lines, the first:"; head -5 "$dir/orvane.log"; fi

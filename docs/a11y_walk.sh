#!/usr/bin/env bash
# Walks the desktop client on the accessibility bus as a screen reader sees it:
#   docs/a11y_walk.sh BUILD_DIR
# A private X server with a window manager, a private session bus with the accessibility bus
# beside it (at-spi-bus-launcher), a local server with a headless player, and orvane with its
# accessibility switched on. docs/a11y_walk.py then presses keys and prints what the bus says:
# the Tab order of each window, and the events of a peer joining and of the connection lost.
set -euo pipefail
build="$(cd "${1:?build directory}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
port="${PORT:-$((20000 + RANDOM % 20000))}"
dir="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

for n in $(seq 150 199); do [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || break; done
Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$n" XDG_RUNTIME_DIR="$dir" QT_QPA_PLATFORM=xcb HOME="$dir"
for _ in $(seq 50); do [[ -S /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
icewm >/dev/null 2>&1 &
pids+=($!)

# The session bus of this walk alone, and the accessibility bus it hands out.
dbus-daemon --session --fork --nopidfile --address="unix:path=$dir/bus" --print-pid > "$dir/bus.pid"
pids+=($(cat "$dir/bus.pid"))
export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
sleep 1
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0 ORVANE_KEY_CHANNEL="OrvaneWalk$$"

# A private sound server: a silent microphone and a drained speaker.
"$root/scripts/pulse-server.sh" start "$dir/pulse"
pids+=($(cat "$dir/pulse/pid"))
while IFS= read -r line; do export "${line?}"; done < <("$root/scripts/pulse-server.sh" env "$dir/pulse")
python3 -c '
import sys, time
out = open(sys.argv[1], "wb", buffering=0)
while True:
    out.write(bytes(320))
    time.sleep(0.02)
' "$dir/pulse/mic" &
pids+=($!)
cat "$dir/pulse/speaker" > /dev/null &
pids+=($!)

printf '[Server]\nName=Chorvanta Server\nMaxPlayers=32\nMaxRooms=8\n' > "$dir/server.ini"
"$build/src/chorvanta-server" --config "$dir/server.ini" --port "$port" --quiet &
server_pid=$!
pids+=($server_pid)
sleep 0.5

cp "$build/src/orvane" "$dir/"
[[ -e "$build/src/libtapwick.so" ]] && cp "$build/src/libtapwick.so" "$dir/"
"$dir/orvane" --connect "127.0.0.1:$port" > "$dir/orvane.log" 2>&1 &
pids+=($!)
sleep 3
WALK_PORT="$port" WALK_SERVER_PID="$server_pid" WALK_CLI="$build/src/orvane-cli" \
  /usr/bin/python3 "$root/docs/a11y_walk.py"

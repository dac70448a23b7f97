#!/usr/bin/env bash
# Makes the screenshots of the desktop client on a private X server with a window manager:
#   docs/screenshots.sh BUILD_DIR OUT_DIR
# A local server with two more rooms, three headless players (Alice talks all the time) and
# orvane connected as "Dana".
set -euo pipefail
build="$(cd "${1:?build directory}" && pwd)"
out="$(mkdir -p "${2:?output folder}" && cd "$2" && pwd)"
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
export DISPLAY=":$n" XDG_RUNTIME_DIR="$dir" QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do [[ -S /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
HOME="$dir" icewm >/dev/null 2>&1 &
pids+=($!)

export ORVANE_KEY_CHANNEL="OrvaneShots$$"
# A private sound server: speech into the microphone in real time (so the level meter moves),
# the speaker drained.
"$root/scripts/pulse-server.sh" start "$dir/pulse"
pids+=($(cat "$dir/pulse/pid"))
while IFS= read -r line; do export "${line?}"; done < <("$root/scripts/pulse-server.sh" env "$dir/pulse")
# A headset beside the built-in microphone and speaker, as the device lists show them.
pactl load-module module-pipe-source source_name=headset_mic file="$dir/pulse/headset_mic" \
  format=s16le rate=8000 channels=1 "source_properties=\"device.description='USB Headset Analog Mono'\"" >/dev/null
pactl load-module module-pipe-sink sink_name=headset_speaker file="$dir/pulse/headset_speaker" \
  format=s16le rate=8000 channels=1 use_system_clock_for_timing=yes \
  "sink_properties=\"device.description='USB Headset Analog Stereo'\"" >/dev/null
sox "$root/tests/fixtures/speech_8k.wav" -t raw -e signed -b 16 -c 1 -r 8000 "$dir/mic.raw"
python3 -c '
import sys, time
speech = open(sys.argv[2], "rb").read()
out = open(sys.argv[1], "wb", buffering=0)
nxt = time.monotonic()
pos = 0
while True:
    block = speech[pos:pos + 320]
    pos = (pos + 320) % (len(speech) - len(speech) % 320)
    out.write(block.ljust(320, bytes(1)))
    nxt += 0.02
    time.sleep(max(0, nxt - time.monotonic()))
' "$dir/pulse/mic" "$dir/mic.raw" &
pids+=($!)
cat "$dir/pulse/speaker" > /dev/null &
pids+=($!)

printf '[Server]\nName=Chorvanta Server\nMaxPlayers=32\nMaxRooms=8\n' > "$dir/server.ini"
echo adminpw | "$build/src/chorvanta-server" --config "$dir/server.ini" --set-admin-password >/dev/null
"$build/src/chorvanta-server" --config "$dir/server.ini" --port "$port" --quiet &
pids+=($!)
server_pid=$!
sleep 0.5

cli() { # name, command lines..., then keeps running
  local name="$1"; shift
  mkfifo "$dir/$name.in"
  "$build/src/orvane-cli" --server 127.0.0.1 --port "$port" --name "$name" "${CLI_ARGS[@]}" \
    < "$dir/$name.in" > "$dir/$name.log" 2>&1 &
  pids+=($!)
  exec {fd}> "$dir/$name.in"
  for line in "$@"; do echo "$line" >&$fd; sleep 0.3; done
}
sox "$root/tests/fixtures/speech_8k.wav" "$dir/talk.wav" repeat 30
CLI_ARGS=(--activation 0); cli Carol "admin adminpw" "create Music" "create Quiet corner" "room 2"
CLI_ARGS=(); cli Bob
CLI_ARGS=(--mic "$dir/talk.wav" --activation 3); cli Alice
sleep 1

cp "$build/src/orvane" "$dir/"
# The mute key F9 and the deafen key F10.
printf '[Shortcuts]\nMute=120\nDeafen=121\n' > "$dir/Settings.ini"
[[ -e "$build/src/libtapwick.so" ]] && cp "$build/src/libtapwick.so" "$dir/"
shoot() { # name: the whole screen, cut to the client's window and its menus
  sleep "${2:-0.8}"
  import -window root "$dir/screen.png"
  local geo
  geo=$(xdotool search --name '^Chorvanta v' getwindowgeometry --shell | tr '\n' ' ')
  eval "$geo"
  convert "$dir/screen.png" -crop "$((WIDTH + 240))x$((HEIGHT + 60))+$((X - 10))+$((Y - 40))" \
    +repage "$out/$1.png"
}
HOME="$dir" "$dir/orvane" > "$dir/orvane.log" 2>&1 &
pids+=($!)
sleep 2
win=$(xdotool search --name '^Chorvanta v' | head -1)
shoot disconnected 0

kill "${pids[-1]}"; sleep 1
HOME="$dir" "$dir/orvane" --connect "127.0.0.1:$port" --name Dana > "$dir/orvane.log" 2>&1 &
pids+=($!)
orvane_pid=$!
sleep 3
shoot connected 1.5
win=$(xdotool search --name '^Chorvanta v' | head -1)
eval "$(xdotool getwindowgeometry --shell "$win")"
# The room popup on "Music".
xdotool mousemove $((X + 60)) $((Y + 145)) click 3
shoot room-popup
xdotool key Escape
# The player popup on "Bob".
xdotool mousemove $((X + 80)) $((Y + 108)) click 3
shoot player-popup
# "Mute locally": Bob gets the muted icon.
xdotool mousemove $((X + 140)) $((Y + 186)) click 1
shoot player-muted
# The settings tab.
xdotool mousemove $((X + 100)) $((Y + 42)) click 1
shoot settings
# The input device list.
xdotool mousemove $((X + 162)) $((Y + 181)) click 1
shoot devices
xdotool key Escape
# The output device list.
xdotool mousemove $((X + 162)) $((Y + 429)) click 1
shoot output-devices
xdotool key Escape
xdotool mousemove $((X + 30)) $((Y + 42)) click 1
# The tray menu: the icon sits at the right end of the task bar.
for w in $(xdotool search --classname '.*' 2>/dev/null); do
  [[ "$(xdotool getwindowname "$w" 2>/dev/null)" == "Chorvanta Client" ]] || continue
  eval "$(xdotool getwindowgeometry --shell "$w")"
  if ((WIDTH > 8)); then
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
    sleep 0.8
    import -window root "$dir/screen.png"
    convert "$dir/screen.png" -gravity SouthEast -crop 360x200+0+0 +repage "$out/tray-menu.png"
    xdotool key Escape
  fi
done

# Muted and deafened by their keys: the window's and the tray's icons, the own entry and the
# status bar show it; the Commands menu has both with their keys.
tray_shot() { # name: the tray's corner of the screen
  sleep 0.8
  import -window root "$dir/screen.png"
  convert "$dir/screen.png" -gravity SouthEast -crop 200x40+0+0 +repage "$out/$1.png"
}
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 1
xdotool key F9
shoot muted
tray_shot tray-muted
xdotool key F10
shoot deafened
tray_shot tray-deafened
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key alt+m
shoot commands-menu
xdotool key Escape
# "Sounds and notifications…", the menu's last item.
xdotool key alt+m Up Return
sleep 1
import -window root "$dir/screen.png"
eval "$(xdotool search --name '^Sounds and notifications$' getwindowgeometry --shell | tr '\n' ' ')"
convert "$dir/screen.png" -crop "${WIDTH}x$((HEIGHT + 30))+${X}+$((Y - 30))" +repage "$out/event-switches.png"
xdotool key Escape
xdotool key F10 F9

# The server goes away: the status bar says why and that the window will reconnect, with Cancel;
# a box that does not hold the window says it once.
kill "$server_pid"
shoot connection-lost 2.5
# A server that accepts and never answers: the connect shows its progress and Cancel.
kill "$orvane_pid"; sleep 1
silent=$((port + 7))
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(8); time.sleep(120)' \
  "$silent" &
pids+=($!)
sleep 2
HOME="$dir" "$dir/orvane" --connect "127.0.0.1:$silent" --name Dana > "$dir/orvane.log" 2>&1 &
pids+=($!)
shoot connecting-cancel 3
echo "screenshots in $out"

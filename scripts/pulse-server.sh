#!/usr/bin/env bash
# A private PulseAudio daemon for the sound device tests, in a directory of its own:
#   pulse-server.sh start DIR   start it (FIFOs DIR/mic and DIR/speaker), wait until it answers
#   pulse-server.sh stop DIR    stop it and wait until it is gone
#   pulse-server.sh env DIR     print the environment a client needs
# The daemon runs in user mode without any bus; the microphone is module-pipe-source reading
# DIR/mic, the speaker module-pipe-sink writing DIR/speaker (16-bit mono 8000 Hz, paced by the
# clock), described as "Microphone" and "Speaker". Clients reach it natively or through the ALSA
# pulse plugin with scripts/alsa-pulse.conf. The daemon shares no memory with its clients (all
# audio goes through the socket) unless PULSE_DISABLE_SHM=no, as a desktop's sound server does.
set -euo pipefail
cmd="${1:?usage: pulse-server.sh start|stop|env DIR}"
dir="${2:?usage: pulse-server.sh start|stop|env DIR}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

client_env() {
    echo "HOME=$dir/home"
    echo "XDG_RUNTIME_DIR=$dir/run"
    echo "PULSE_RUNTIME_PATH=$dir/run/pulse"
    echo "PULSE_STATE_PATH=$dir/state"
    echo "PULSE_SERVER=unix:$dir/native"
    echo "PULSE_CLIENTCONFIG=$dir/client.conf"
    echo "ALSA_CONFIG_PATH=$here/alsa-pulse.conf"
    echo "JACK_NO_START_SERVER=1"
}

case "$cmd" in
env)
    client_env
    ;;
start)
    command -v pulseaudio >/dev/null || { echo "pulseaudio is not installed" >&2; exit 1; }
    mkdir -p "$dir/home" "$dir/run/pulse" "$dir/state"
    chmod 700 "$dir/run" "$dir/run/pulse"
    # A client never starts a daemon of its own, also not while this one is stopped.
    echo "autospawn = no" > "$dir/client.conf"
    cat > "$dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-pipe-source source_name=mic file=$dir/mic format=s16le rate=8000 channels=1 source_properties=device.description=Microphone
load-module module-pipe-sink sink_name=speaker file=$dir/speaker format=s16le rate=8000 channels=1 use_system_clock_for_timing=yes sink_properties=device.description=Speaker
set-default-source mic
set-default-sink speaker
PA
    while IFS= read -r line; do export "${line?}"; done < <(client_env)
    # No session or system bus, and no X display to start one through.
    unset DISPLAY
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/no-bus"
    rm -f "$dir/native"
    # exec: the recorded pid is the daemon's own.
    (exec pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 \
        --use-pid-file=no --disable-shm=${PULSE_DISABLE_SHM:-yes} --log-target=file:"$dir/pulse.log" \
        </dev/null >/dev/null 2>&1) &
    echo $! > "$dir/pid"
    for _ in $(seq 100); do
        if [[ -S "$dir/native" && -p "$dir/mic" && -p "$dir/speaker" ]] &&
            pactl info >/dev/null 2>&1; then
            exit 0
        fi
        kill -0 "$(cat "$dir/pid")" 2>/dev/null || break
        sleep 0.1
    done
    echo "the private PulseAudio daemon did not start; its log:" >&2
    cat "$dir/pulse.log" >&2 2>/dev/null || true
    kill "$(cat "$dir/pid")" 2>/dev/null || true
    exit 1
    ;;
stop)
    [[ -f "$dir/pid" ]] || exit 0
    pid="$(cat "$dir/pid")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || { rm -f "$dir/pid"; exit 0; }
        sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/pid"
    ;;
*)
    echo "usage: pulse-server.sh start|stop|env DIR" >&2
    exit 2
    ;;
esac

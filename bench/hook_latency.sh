#!/usr/bin/env bash
# Runs the push-to-talk listener benchmark on a private Xvfb (a free display number).
#   bench/hook_latency.sh [build-dir] [benchmark options...]
set -euo pipefail
build="${1:-build}"
shift || true
tmp="$(mktemp -d)"
mkfifo "$tmp/display"
# -noreset: the server would otherwise reset, refusing connections, each time the last
# client leaves, which happens between benchmark runs.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$tmp"' EXIT
read -r -t 20 number <"$tmp/display"
DISPLAY=":$number" "$build/bench/bench_hook" "$@"

#!/usr/bin/env bash
# Forwarding benchmark of chorvanta-server on loopback with chorvanta-load.
#   bench/server_load.sh BUILD_DIR [CLIENTS] [TALKERS] [SECONDS] [RECV_THREADS]
# Starts a server with 255 player slots in a temporary folder, runs the load, stops it.
set -euo pipefail
build="${1:?build directory}"
clients="${2:-255}"
talkers="${3:-50}"
seconds="${4:-20}"
threads="${5:-1}"
port="${PORT:-28765}"
dir="$(mktemp -d)"
trap 'kill "$server" 2>/dev/null || true; rm -rf "$dir"' EXIT
printf '[Server]\nMaxPlayers=255\n' > "$dir/server.ini"
"$build/src/chorvanta-server" --config "$dir/server.ini" --port "$port" --quiet > "$dir/out.log" &
server=$!
for _ in $(seq 50); do grep -q listening "$dir/out.log" 2>/dev/null && break; sleep 0.1; done
"$build/src/chorvanta-load" --port "$port" --clients "$clients" --talkers "$talkers" \
  --duration "$seconds" --recv-threads "$threads" --server-pid "$server"

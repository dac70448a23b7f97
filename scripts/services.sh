# Services the tests need, started by ./test and stopped when it exits. Tests that need their
# own X server or sound server start private ones; this display is for whatever else asks.
start_services() {
  if [[ -z "${DISPLAY:-}" ]] && command -v Xvfb >/dev/null; then
    # -displayfd picks a free display number, so runs from several checkouts never collide.
    local fifo
    fifo="$(mktemp -u)"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
    XVFB_PID=$!
    local number
    read -r -t 10 number <"$fifo" || true
    rm -f "$fifo"
    if [[ -z "$number" ]]; then
      echo "Xvfb did not start" >&2
      exit 1
    fi
    export DISPLAY=":$number"
    trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT
  fi
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
}

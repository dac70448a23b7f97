# Services the tests need, started by ./test and stopped when it exits.
start_services() {
  if [[ -z "${DISPLAY:-}" ]] && command -v Xvfb >/dev/null; then
    export DISPLAY=":97"
    Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT
  fi
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
}

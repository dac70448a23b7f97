#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a library it may not use, or when code
# outside the GUI includes Qt.
#   scripts/check_layers.sh [ROOT]     (ROOT defaults to the repository)
# The libraries and what each may include, from the bottom up. A library may use only
# libraries listed before it; a library not listed here may not be included at all.
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"

# folder under src/ -> library (longest folders first, so that audio/device is not audio)
library_of() {
  case "$1" in
    hook/lib/KeyMap.*|hook/lib/KeyChannel.*) echo keys ;;
    hook/lib/*) echo tapwick ;;
    hook/client/*) echo hook ;;
    hook/portal/*) echo portal ;;
    audio/device/*) echo device ;;
    util/*) echo util ;;
    session/*) echo session ;;
    audio/*) echo audio ;;
    net/*) echo net ;;
    server/*) echo server ;;
    cli/*) echo cli ;;
    ui/*) echo ui ;;
    app/*) echo app ;;
    *) echo "" ;;
  esac
}

# library -> the libraries it may include besides itself
allowed() {
  case "$1" in
    util) echo "" ;;
    session) echo "util" ;;
    audio) echo "util session" ;;
    net) echo "util session audio" ;;
    device) echo "util session audio" ;;
    keys) echo "" ;;
    hook) echo "util session keys" ;;
    tapwick) echo "keys" ;;
    portal) echo "util session keys hook" ;;
    server) echo "util session net" ;;
    cli) echo "util session audio net device" ;;
    ui) echo "util session audio net device keys hook" ;;
    app) echo "util session audio net device keys hook portal ui" ;;
  esac
}

# Libraries that may use Qt.
qt_allowed() { [[ "$1" == portal || "$1" == ui || "$1" == app ]]; }

status=0
cd "$root/src"
while IFS= read -r -d '' file; do
  rel="${file#./}"
  lib="$(library_of "$rel")"
  [[ -z "$lib" ]] && continue  # Version.h.in, the placeholder source
  may="$(allowed "$lib")"
  line=0
  while IFS= read -r text; do
    line=$((line + 1))
    if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      inc="${BASH_REMATCH[1]}"
      target="$(library_of "$inc")"
      # Headers beside the file and generated ones (Version.h, uic output) name no library.
      [[ -z "$target" || "$target" == "$lib" ]] && continue
      if [[ " $may " != *" $target "* ]]; then
        echo "src/$rel:$line: $lib may not include $inc (library $target)" >&2
        status=1
      fi
    elif [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(Q[A-Za-z]*)[/\>] ]]; then
      if ! qt_allowed "$lib"; then
        echo "src/$rel:$line: $lib may not use Qt (${BASH_REMATCH[1]})" >&2
        status=1
      fi
    fi
  done < "$file"
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
if ((status == 0)); then echo "layers: every include follows the library order"; fi
exit "$status"

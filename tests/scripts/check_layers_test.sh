#!/usr/bin/env bash
# The include-order check: the tree passes, and each kind of wrong include is caught.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
check="$repo/scripts/check_layers.sh"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$check" "$repo" >/dev/null || fail "the repository breaks the library order"

# tree NAME FILE TEXT: a one-file tree beside a lawful one
tree() {
  local dir="$tmp/$1"
  mkdir -p "$dir/src/session" "$dir/src/net" "$dir/src/audio/device" "$dir/src/ui"
  printf '#include "session/Types.h"\n#include "audio/Codec.h"\n' > "$dir/src/net/Ok.cpp"
  mkdir -p "$(dirname "$dir/src/$2")"
  printf '%s\n' "$3" > "$dir/src/$2"
  echo "$dir"
}
expect_refused() {
  local dir out
  dir="$(tree "$1" "$2" "$3")"
  if out="$("$check" "$dir" 2>&1)"; then fail "$2 with '$3' was accepted"; fi
  [[ "$out" == *"src/$2:1:"* ]] || fail "the refusal does not name src/$2:1: $out"
}
expect_accepted() {
  local dir
  dir="$(tree "$1" "$2" "$3")"
  "$check" "$dir" >/dev/null 2>&1 || fail "$2 with '$3' was refused"
}

expect_refused up session/Client.h '#include "net/Protocol.h"'
expect_refused sideways audio/device/Out.cpp '#include "net/Socket.h"'
expect_refused device_in_codec audio/Codec.cpp '#  include "audio/device/Capture.h"'
expect_refused server_sound server/Core.cpp '#include "audio/device/Capture.h"'
expect_refused qt_in_net net/Name.cpp '#include <QString>'
expect_refused tapwick hook/lib/Hook.cpp '#include "session/Types.h"'
expect_refused qt_in_key_table hook/client/Table.cpp '#include <QtDBus/QDBusConnection>'
expect_refused ui_on_portal ui/Window.cpp '#include "hook/portal/PortalShortcut.h"'
expect_refused util_on_session util/Ini.cpp '#include "session/Types.h"'
expect_refused qt_in_util util/Ini.cpp '#include <QSettings>'
expect_refused tapwick_on_util hook/lib/Hook.cpp '#include "util/Errors.h"'
expect_accepted session_on_util session/Client.cpp '#include "util/Errors.h"'
expect_accepted server_on_util server/Config.cpp '#include "util/IniFile.h"'
expect_accepted portal_on_table hook/portal/Shortcut.cpp '#include "hook/client/KeyBoardHook.h"'
expect_accepted qt_in_portal hook/portal/Shortcut.cpp '#include <QDBusConnection>'
expect_accepted down ui/Window.cpp '#include "hook/client/KeyNames.h"'
expect_accepted client_on_listener hook/client/Hook.cpp '#include "hook/lib/KeyMap.h"'
expect_accepted qt_in_ui ui/Window.cpp '#include <QtWidgets/QWidget>'
expect_accepted own audio/device/Out.cpp '#include "audio/device/Ring.h"'
echo "check_layers_test: ok"

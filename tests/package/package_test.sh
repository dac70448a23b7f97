#!/usr/bin/env bash
# Builds the Debian packages with ./package, checks them with the distribution's tools and
# runs the programs from the unpacked packages: the window's help and its key hook library,
# the headless client's help, and a session of the server with the headless client against
# it, the server's state in the folder given on its command line.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/orvane-package-test-XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Every tool must be there: a missing one fails the test instead of skipping a check.
for tool in dpkg-deb lintian desktop-file-validate appstreamcli systemd-analyze; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/packages.txt)"
done

"$ROOT/package" "$work/dist" > "$work/package.log" 2>&1 || { tail -40 "$work/package.log"; fail "./package failed"; }
mapfile -t debs < <(tail -3 "$work/package.log")
echo "built: ${debs[*]}"

# Lintian: no error and no warning.
lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}" > "$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian"; }
grep -E '^[EW]: ' "$work/lintian.log" && fail "lintian errors or warnings"
echo "lintian: no errors or warnings"
cat "$work/lintian.log"

root="$work/root"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done

desktop-file-validate "$root/usr/share/applications/orvane.desktop" || fail "desktop entry"
for sound in join leave moved muted unmuted talk-on talk-off lost back; do
  [[ -f "$root/usr/share/orvane/sounds/$sound.wav" ]] || fail "the package lacks the sound $sound.wav"
done
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/org.chorvanta.orvane.metainfo.xml" ||
  fail "metainfo"
unit="$root/lib/systemd/system/chorvanta-server.service"
[[ -f "$unit" ]] || fail "no service unit"
# The unit as installed, its program and manual page taken from the unpacked tree.
mkdir "$work/unit"
sed "s#=/usr/sbin/chorvanta-server #=$root/usr/sbin/chorvanta-server #" "$unit" > "$work/unit/chorvanta-server.service"
MANPATH="$root/usr/share/man" systemd-analyze verify "$work/unit/chorvanta-server.service" > "$work/verify.log" 2>&1 || true
[[ -s "$work/verify.log" ]] && { cat "$work/verify.log"; fail "systemd-analyze verify"; }
echo "systemd-analyze verify: clean"
exposure="$(systemd-analyze security --offline=true "$unit" 2>&1 |
            sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')"
echo "service exposure: $exposure"
[[ -n "$exposure" ]] && awk "BEGIN { exit !($exposure <= 2.0) }" || fail "exposure $exposure above 2.0"
dpkg-deb -f "$work/dist"/chorvanta-server_*.deb Depends | grep -q libsodium || fail "server Depends lacks libsodium"
dpkg-deb --ctrl-tarfile "$work/dist"/chorvanta-server_*.deb | tar -xO ./conffiles | grep -qx /etc/chorvanta/server.ini ||
  fail "server.ini is not a conffile"

# The programs from the unpacked tree.
"$root/usr/bin/orvane" --help | grep -q "usage: orvane" || fail "orvane --help"
"$root/usr/bin/orvane" --version | grep -qx "orvane [0-9.]*.*" || fail "orvane --version"
"$root/usr/bin/orvane-cli" --help | grep -q "usage: orvane-cli" || fail "orvane-cli --help"
"$root/usr/sbin/chorvanta-server" --help | grep -q -- "--state-dir" || fail "chorvanta-server --help"
# The window loads libtapwick.so from its own folder before it shows itself.
XDG_CONFIG_HOME="$work/config" ORVANE_KEY_CHANNEL="ChorvantaPackageTest$$" QT_QPA_PLATFORM=offscreen \
  ORVANE_STARTUP_TRACE=1 timeout -s TERM 20 "$root/usr/bin/orvane" > "$work/orvane.log" 2>&1 &
orvane_pid=$!
pids+=("$orvane_pid")
for _ in $(seq 200); do grep -q "window shown" "$work/orvane.log" && break; sleep 0.1; done
kill -TERM "$orvane_pid" 2>/dev/null || true
wait "$orvane_pid" || true
grep -q "window shown" "$work/orvane.log" || { cat "$work/orvane.log"; fail "the unpacked window did not start"; }

# A settings file the server refuses: a clear message and exit status 2.
printf '[Server]\nMaxPlayer=3\n' > "$work/bad.ini"
status=0
"$root/usr/sbin/chorvanta-server" --config "$work/bad.ini" --state-dir "$work" 2> "$work/bad.err" || status=$?
[[ $status -eq 2 ]] && grep -q "bad.ini line 2: unknown setting MaxPlayer" "$work/bad.err" ||
  { cat "$work/bad.err"; fail "bad settings: status $status"; }

# The server with the packaged settings and a state folder of its own.
state="$work/state"
mkdir "$state"
config="$root/etc/chorvanta/server.ini"
sum="$(md5sum < "$config")"
"$root/usr/sbin/chorvanta-server" --config "$config" --state-dir "$state" --port 0 \
  > "$work/server.log" 2> "$work/server.err" &
server_pid=$!
pids+=("$server_pid")
port=""
for _ in $(seq 300); do
  port="$(sed -n 's/.*listening on TCP port \([0-9]*\),.*/\1/p' "$work/server.log")"
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || { cat "$work/server.log" "$work/server.err"; fail "the server did not start"; }
[[ "$(stat -c %a "$state/admin-password")" == 600 ]] || fail "admin-password is not 0600"
password="$(cat "$state/admin-password")"
grep -q "$password" "$work/server.log" "$work/server.err" && fail "the generated password was logged"

# A player logs in, becomes admin and creates a room; the server saves it when it stops.
mkfifo "$work/cli.in"
"$root/usr/bin/orvane-cli" --server 127.0.0.1 --port "$port" --name alice < "$work/cli.in" > "$work/cli.out" 2> "$work/cli.err" &
cli_pid=$!
pids+=("$cli_pid")
exec 3> "$work/cli.in"
wait_for() {
  for _ in $(seq 300); do grep -q "$1" "$work/cli.out" && return 0; sleep 0.1; done
  cat "$work/cli.out" "$work/cli.err" "$work/server.err"
  fail "no $1 from orvane-cli"
}
wait_for '"event":"snapshot"'
echo "admin $password" >&3
wait_for '"event":"admin"'
echo "create Packaged" >&3
wait_for '"Packaged"'
echo "quit" >&3
exec 3>&-
wait "$cli_pid" || fail "orvane-cli ended with status $?"
kill -TERM "$server_pid"
wait "$server_pid" || fail "the server ended with status $? after SIGTERM"
grep -q "Packaged" "$state/rooms.txt" || fail "rooms not saved on SIGTERM"
grep -q '^AdminPasswordHash=\$argon2' "$state/passwords.ini" || fail "no admin hash in the state folder"
[[ "$(md5sum < "$config")" == "$sum" ]] || fail "the server changed its settings file"
echo "PASS: packages built, checked, unpacked and run"

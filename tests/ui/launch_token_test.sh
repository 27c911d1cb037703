#!/usr/bin/env bash
# The launch token of an Activate call reaches the program's window under an X server: the
# main window's _NET_STARTUP_ID becomes the call's desktop-startup-id, whether the call comes
# from a launcher over the bus or from a second start of the program that hands over its own
# DESKTOP_STARTUP_ID. CTest runs this under xvfb-run and dbus-run-session with
# activation-bus.conf, whose service directory starts the program of the build folder.
# Usage: launch_token_test.sh PROGRAM
set -euo pipefail
program=$1
name=org.quillmere.Convertor
path=/$(echo "$name" | tr . /)
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in xprop xdotool gdbus gapplication; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
[ -n "${DISPLAY:-}" ] || fail "no X server: CTest runs this test under xvfb-run"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-token.XXXXXX")
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
bus() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method "org.freedesktop.DBus.$1" "${@:2}"; }
# In the sanitizer build: libxkbcommon-x11 hands strndup keymap names that fill their buffer
# without a terminating zero, which strict string checks report although strndup reads no
# further than its bound.
[ -z "${ASAN_OPTIONS:-}" ] || export ASAN_OPTIONS=$ASAN_OPTIONS:strict_string_checks=0
sanitizer=""
[ -z "${ASAN_OPTIONS:-}" ] || sanitizer=", 'ASAN_OPTIONS': '$ASAN_OPTIONS'"
bus UpdateActivationEnvironment "{'DISPLAY': '$DISPLAY', 'QT_QPA_PLATFORM': 'xcb', \
  'XDG_RUNTIME_DIR': '$tmp', 'DBUS_SESSION_BUS_ADDRESS': '$DBUS_SESSION_BUS_ADDRESS'$sanitizer}" >/dev/null

# Started by the bus with no token of its own.
env -u DESKTOP_STARTUP_ID gapplication launch $name || fail "gapplication launch failed"
pid=$(bus GetConnectionUnixProcessID $name | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p')
[ -n "$pid" ] || fail "nobody owns $name"
window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" --name '^Quillmere Image convertor$' | head -n 1)
[ -n "$window" ] || fail "the main window did not show"
startup_id() { xprop -id "$window" _NET_STARTUP_ID | sed -n 's/^_NET_STARTUP_ID(UTF8_STRING) = "\(.*\)"$/\1/p'; }
# The window takes the id from the event loop: wait for it a while.
expect_startup_id() {
  for _ in $(seq 100); do
    [ "$(startup_id)" = "$1" ] && return 0
    sleep 0.1
  done
  fail "$2: the window's _NET_STARTUP_ID is '$(startup_id)', expected '$1'"
}

echo "== Activate with a startup id in its platform data"
gdbus call --session --dest $name --object-path "$path" --method org.freedesktop.Application.Activate \
  "{'desktop-startup-id': <'quillmere-launcher-1_TIME1234'>}" >/dev/null || fail "Activate failed"
expect_startup_id quillmere-launcher-1_TIME1234 "after Activate"

echo "== a second start hands its DESKTOP_STARTUP_ID over"
status=0
DESKTOP_STARTUP_ID=quillmere-second-start_TIME5678 QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$tmp \
  timeout 60 "$program" || status=$?
[ "$status" -eq 0 ] || fail "the second start ended with status $status"
expect_startup_id quillmere-second-start_TIME5678 "after the second start"
echo "launch token test passed"

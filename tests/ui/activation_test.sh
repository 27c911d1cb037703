#!/usr/bin/env bash
# D-Bus activation of the program on a session bus of the test's own (CTest runs this script
# under dbus-run-session with activation-bus.conf, whose service directory starts the program
# of the build folder). Folders reach the program as a file manager sends them, through
# `gapplication launch`; what its main window shows is read through the test probe
# (ActivationProbe.cpp), which the bus loads into the program it starts.
# A launcher that runs the desktop entry's command line (`gio launch`) reaches the program
# the same way; and a second start facing an owner that never answers runs on its own, with a
# window of its own (read through LanguageProbe.cpp, which prints the window's texts).
# Usage: activation_test.sh PROGRAM PROBE DESKTOP_ENTRY WINDOW_PROBE
set -euo pipefail

program=$1 probe=$2 entry=$3 window_probe=$4
name=org.quillmere.Convertor
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillmere activation.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then
    # The program holds the test's output open: it must not outlive the test.
    kill -CONT "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    # A launch the test did not wait for may have started another one since.
    local late
    late=$(owner_pid 2>/dev/null || true)
    [ -z "$late" ] || kill -KILL "$late" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

bus() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method "org.freedesktop.DBus.$1" "${@:2}"; }
edits() { gdbus call --session --dest $name --object-path /org/quillmere/TestProbe \
  --method org.quillmere.TestProbe.Edits; }
expect_edits() {  # input output state
  local shown
  shown=$(edits)
  [ "$shown" = "(['$1', '$2', '$3'],)" ] || fail "the edits show $shown, expected '$1', '$2', $3"
}
# Whether `seconds` have passed since the moment `since` (seconds of the clock, date +%s).
past() { [ $(($(date +%s) - $1)) -ge "$2" ]; }
# The same, for a folder handed over by a program the launcher starts and does not wait for
# (gio launch runs the entry's command line and returns): the edits are read until they show it,
# for a minute at most (a guard: on a loaded machine the programs in between start slowly).
expect_edits_soon() {  # input output state
  local since
  since=$(date +%s)
  until [ "$(edits)" = "(['$1', '$2', '$3'],)" ] || past "$since" 60; do sleep 0.1; done
  expect_edits "$@"
}
owner_pid() { bus GetConnectionUnixProcessID $name | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'; }
# The job's worker runs at the lowest priority, so on a machine busy with other work a job of
# thousands of files lasts minutes: the guard leaves it most of the time CTest gives the test.
wait_until_idle() {
  local since
  since=$(date +%s)
  until [[ "$(edits)" == *"'enabled'],)" ]]; do
    past "$since" 420 && fail "the job did not end within 420 s"
    sleep 0.1
  done
}

# Bitmaps of one pixel: COUNT of them in FOLDER, named 0.bmp, 1.bmp, ...; thousands make a job
# that lasts.
bitmaps() { python3 -c 'import struct, sys
picture = (b"BM" + struct.pack("<IHHI", 58, 0, 0, 54) +
    struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 24, 0, 4, 2835, 2835, 0, 0) + bytes([128, 128, 128, 0]))
for i in range(int(sys.argv[2])):
    open("%s/%d.bmp" % (sys.argv[1], i), "wb").write(picture)' "$1" "$2"; }
mkdir -p "$tmp/in one" "$tmp/second" "$tmp/many" "$tmp/out"
bitmaps "$tmp/second" 1
bitmaps "$tmp/many" 20000

# What the programs the bus starts get besides the bus's own environment. In the sanitizer
# build the probe comes first in the list of libraries, where the sanitizer's run-time wants
# to be: it is told not to mind.
sanitizer=""
[ -n "${ASAN_OPTIONS:-}" ] && sanitizer=", 'ASAN_OPTIONS': '$ASAN_OPTIONS:verify_asan_link_order=0'"
bus UpdateActivationEnvironment "{'DBUS_SESSION_BUS_ADDRESS': '$DBUS_SESSION_BUS_ADDRESS', \
  'QT_QPA_PLATFORM': 'offscreen', 'LD_PRELOAD': '$probe', 'XDG_RUNTIME_DIR': '$tmp'$sanitizer}" >/dev/null
[ "$(bus NameHasOwner $name)" = "(false,)" ] || fail "$name is owned before the test"

echo "== gapplication launch starts the program on a folder"
gapplication launch $name "$tmp/in one" || fail "gapplication launch failed"
pid=$(owner_pid)
[ -n "$pid" ] || fail "nobody owns $name"
mapfile -d '' arguments <"/proc/$pid/cmdline"
[ "${#arguments[@]}" -eq 1 ] && [ "${arguments[0]}" = "$program" ] ||
  fail "the program's command line is '${arguments[*]}', expected its name alone ($program)"
expect_edits "$tmp/in one" / enabled

echo "== a second call reaches the same program; a file gives its folder"
gapplication launch $name "$tmp/second/0.bmp" || fail "the second launch failed"
[ "$(owner_pid)" = "$pid" ] || fail "the second call reached another process"
expect_edits "$tmp/second" / enabled

echo "== the desktop entry's command line hands a folder over, as launchers run it"
gio launch "$entry" "$tmp/in one" || fail "gio launch of the desktop entry failed"
expect_edits_soon "$tmp/in one" / enabled
[ "$(owner_pid)" = "$pid" ] || fail "gio launch reached another process"
gio launch "$entry" "$tmp/second" || fail "gio launch of the desktop entry failed"
expect_edits_soon "$tmp/second" / enabled

echo "== a second program hands over to the running one and ends"
status=0
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$tmp timeout 60 "$program" || status=$?
[ "$status" -eq 0 ] || fail "the second program ended with status $status"
[ "$(owner_pid)" = "$pid" ] || fail "the name changed hands"
expect_edits "$tmp/second" / enabled

echo "== during a job the edits stay as they are"
gdbus call --session --dest $name --object-path /org/quillmere/TestProbe \
  --method org.quillmere.TestProbe.StartJob "$tmp/many" "$tmp/out" >/dev/null
gapplication launch $name "$tmp/in one" || fail "the launch during the job failed"
# Asked after the launch: if the job still runs now, it ran when the folder came.
expect_edits "$tmp/many" "$tmp/out" disabled
wait_until_idle
expect_edits "$tmp/many" "$tmp/out" enabled

echo "== addresses other than file: are refused"
if gapplication launch $name "http://example.org/pictures/" 2>"$tmp/refused"; then
  fail "an http address was accepted"
fi
grep -q "is no local file or folder" "$tmp/refused" || fail "the refusal said: $(cat "$tmp/refused")"
expect_edits "$tmp/many" "$tmp/out" enabled
[ "$(owner_pid)" = "$pid" ] || fail "the program did not survive the refusal"
echo "== a second program facing an owner that does not answer runs on its own"
kill -STOP "$pid"
status=0
# The bus's own timeout is 25 seconds: a start that waited for it would be ended here.
alone=(QT_QPA_PLATFORM=offscreen "XDG_RUNTIME_DIR=$tmp" "LD_PRELOAD=$window_probe")
[ -z "${ASAN_OPTIONS:-}" ] || alone+=("ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0")
timeout 20 env "${alone[@]}" "$program" >"$tmp/alone" 2>"$tmp/alone-errors" || status=$?
kill -CONT "$pid"
[ "$status" -eq 0 ] || fail "the second program ended with status $status: $(cat "$tmp/alone-errors")"
grep -q '^text TDirForm/TDirForm/TDirForm windowTitle "Quillmere Image convertor"$' "$tmp/alone" ||
  fail "the second program showed no main window of its own: $(head -c 300 "$tmp/alone")"
[ "$(owner_pid)" = "$pid" ] || fail "the name changed hands"
expect_edits "$tmp/many" "$tmp/out" enabled
echo "activation test passed"

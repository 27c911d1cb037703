#!/usr/bin/env bash
# Installs what building and running the application needs, builds the application alone
# (build/ui/quillmere-convertor), and starts Quillmere Image convertor. (scripts/test.sh sets
# up and builds everything else.)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --app-only
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  # The program is nothing but its windows: without a screen to show them on, there is nothing
  # to use. What does work here are the commands below, each of which sets up what it needs.
  cat >&2 <<'TEXT'
run: no display found (DISPLAY and WAYLAND_DISPLAY are unset), so the program cannot open its
run: window. It is a desktop program and has no command-line mode: start it from a desktop
run: session (bash scripts/run.sh there, or quillmere-convertor once the package is installed).
run: The program is built: build/ui/quillmere-convertor.
run: What works on a machine without a desktop (each command installs what it needs: the
run: first two the whole test set-up, the third the package's build dependencies):
run:   bash scripts/test.sh        runs the whole test suite, windows included, off screen
run:   bash scripts/screenshot.sh  saves pictures of every window into docs/
run:   bash scripts/package.sh     writes the Debian package into build/, to install on a
run:                               machine with a desktop
TEXT
  exit 1
fi
exec build/ui/quillmere-convertor

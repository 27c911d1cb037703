#!/usr/bin/env bash
# Installs what building and running the application needs, builds the application alone,
# and starts Quillmere Image convertor. (scripts/test.sh sets up and builds everything else.)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --app-only
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "run: start it from a desktop session, or under Xvfb: xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi
exec build/ui/quillmere-convertor

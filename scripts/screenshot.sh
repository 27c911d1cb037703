#!/usr/bin/env bash
# Saves screenshots of the main window as PNG files, under Xvfb:
#   main-window-idle.png        the application itself, just started
#   main-window-converting.png  the real window during a job over generated photographs,
#                               with the bar part way (taken by the screenshot-converting helper)
#   screenshots/{settings,about,dirsel}.png  the three dialogs as first shown (grab-dialogs;
#                               the directory chooser opened in /usr/share)
# Usage: scripts/screenshot.sh [OUTPUT_DIR]   (default: docs/)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--under-display" ]; then
  out=$2 corpus=$3
  build/ui/quillmere-convertor &
  app=$!
  # Without a window manager the window has no frame: the black root around it is trimmed.
  sleep 2
  import -window root -trim +repage "$out/main-window-idle.png"
  kill "$app"
  wait "$app" 2>/dev/null || true
  build/bench/ui/screenshot-converting "$corpus" "$out/main-window-converting.png"
  mkdir -p "$out/screenshots"
  (cd /usr/share && "$OLDPWD/build/tests/ui/grab-dialogs" "$out/screenshots/settings.png" \
    "$out/screenshots/about.png" "$out/screenshots/dirsel.png")
  exit 0
fi

out=${1:-docs}
mkdir -p "$out"
out=$(cd "$out" && pwd)
[ -d build ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quillmere-convertor screenshot-converting make-photo-corpus grab-dialogs >/dev/null
corpus=${TMPDIR:-/tmp}/quillmere-photos
build/bench/ui/make-photo-corpus "$corpus" 20 1920 1080
xvfb-run -a -s "-screen 0 800x600x24" bash "$0" --under-display "$out" "$corpus"
echo "screenshots: $out/main-window-idle.png $out/main-window-converting.png $out/screenshots/"

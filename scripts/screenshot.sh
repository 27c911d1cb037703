#!/usr/bin/env bash
# Saves screenshots of the windows as PNG files, under Xvfb:
#   main-window-idle.png        the application itself, just started
#   main-window-converting.png  the real window during a job over generated photographs,
#                               with the bar part way (taken by the screenshot-converting helper)
#   screenshots/{settings,about,dirsel}.png  the three dialogs as first shown (grab-dialogs;
#                               the directory chooser opened in /usr/share)
#   screenshots/end-warning.png the box of a job that is done with a warning (two sources of
#                               one name), and screenshots/end-failure.png the box of a job
#                               that failed (a file that is no bitmap), both opened by real
#                               jobs (taken by the screenshot-end-boxes helper)
#   screenshots/*-x2.png        all seven again on a screen of device pixel ratio 2
#                               (QT_SCALE_FACTOR=2), as a 200 % desktop shows them
# It sets up and builds what it needs first (scripts/setup.sh: the full set-up, since the
# helpers are built with the tests and benchmarks), so it runs on a machine without a desktop.
# Usage: scripts/screenshot.sh [OUTPUT_DIR]   (default: docs/)
set -euo pipefail
cd "$(dirname "$0")/.."

# --under-display MAIN_DIR DIALOG_DIR SUFFIX CORPUS: one set of pictures on the display at hand.
if [ "${1:-}" = "--under-display" ]; then
  main=$2 dialogs=$3 suffix=$4 corpus=$5
  build/ui/quillmere-convertor &
  app=$!
  # Without a window manager the window has no frame: the black root around it is trimmed.
  sleep 2
  import -window root -trim +repage "$main/main-window-idle$suffix.png"
  kill "$app"
  wait "$app" 2>/dev/null || true
  build/bench/ui/screenshot-converting "$corpus" "$main/main-window-converting$suffix.png"
  mkdir -p "$dialogs"
  (cd /usr/share && "$OLDPWD/build/tests/ui/grab-dialogs" "$dialogs/settings$suffix.png" \
    "$dialogs/about$suffix.png" "$dialogs/dirsel$suffix.png")
  build/bench/ui/screenshot-end-boxes "$dialogs/end-warning$suffix.png" "$dialogs/end-failure$suffix.png"
  exit 0
fi

out=${1:-docs}
mkdir -p "$out/screenshots"
out=$(cd "$out" && pwd)
bash scripts/setup.sh
corpus=${TMPDIR:-/tmp}/quillmere-photos
build/bench/ui/make-photo-corpus "$corpus" 20 1920 1080
xvfb-run -a -s "-screen 0 800x600x24" \
  bash "$0" --under-display "$out" "$out/screenshots" "" "$corpus"
QT_SCALE_FACTOR=2 xvfb-run -a -s "-screen 0 1600x1200x24" \
  bash "$0" --under-display "$out/screenshots" "$out/screenshots" "-x2" "$corpus"
echo "screenshots: $out/main-window-idle.png $out/main-window-converting.png $out/screenshots/"

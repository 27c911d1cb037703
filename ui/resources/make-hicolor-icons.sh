#!/usr/bin/env bash
# Renders the icon theme's PNG sizes from the one drawing of the application icon,
# hicolor/scalable/apps/org.quillmere.Convertor.svg, into hicolor/NxN/apps/. The SVG is also
# installed as the scalable icon. Needs rsvg-convert (Debian package librsvg2-bin). Run it
# again after changing the drawing; the PNGs are committed, so building needs no renderer.
# The 32x32 window icon, quillmere.png, is drawn by make-icon.sh and is left as it is.
set -euo pipefail
cd "$(dirname "$0")/hicolor"
name=org.quillmere.Convertor
for size in 16 24 32 48 64 128 256; do
  mkdir -p "${size}x${size}/apps"
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "${size}x${size}/apps/$name.png" "scalable/apps/$name.svg"
done
identify ./*/apps/$name.png

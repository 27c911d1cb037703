#!/usr/bin/env bash
# Draws the application icon, quillmere.png: 32x32 RGBA, transparent outside the picture.
# A small landscape photograph (sky, sun, hills) on a sheet whose corner is folded, the way
# an image file is drawn. Run it again after changing the drawing; the PNG is committed.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 32x32 xc:none \
  -fill '#f4f6f8' -stroke '#3a4a5c' -strokewidth 1 \
  -draw 'path "M 4.5,1.5 L 21.5,1.5 L 27.5,7.5 L 27.5,30.5 L 4.5,30.5 Z"' \
  -fill '#c9d3dd' -draw 'path "M 21.5,1.5 L 21.5,7.5 L 27.5,7.5 Z"' \
  -stroke none -fill '#5aa0e6' -draw 'rectangle 7,10 25,27' \
  -fill '#ffd23f' -draw 'circle 20,14 22,14' \
  -fill '#3f8f3a' -draw 'polygon 7,27 7,21 12,16 17,21 20,19 25,24 25,27' \
  -fill '#2e6b2a' -draw 'polygon 13,27 19,21 25,26 25,27' \
  -define png:color-type=6 PNG32:quillmere.png
identify quillmere.png

#!/bin/sh
# Regenerates keyshear.ico (icon 102): a blue tile with a white "K" cut by an amber
# diagonal, at 16, 32 and 48 pixels. Needs ImageMagick's convert. The .ico is kept in
# the repository so that building never needs ImageMagick.
set -e
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 48x48 xc:none -fill '#1f4e79' -draw "roundrectangle 1,1 46,46 8,8" \
  -fill white -draw "polygon 11,9 18,9 18,21 29,9 38,9 25,23 38,39 29,39 18,26 18,39 11,39" \
  -stroke '#f0a030' -strokewidth 3 -draw "line 6,44 44,4" "$tmp/48.png"
convert "$tmp/48.png" -resize 32x32 "$tmp/32.png"
convert "$tmp/48.png" -resize 16x16 "$tmp/16.png"
convert "$tmp/16.png" "$tmp/32.png" "$tmp/48.png" "$here/keyshear.ico"

#!/bin/sh
# Renders keyshear.svg into the PNG icons the desktop installs (48, 128 and 256
# pixels). Needs rsvg-convert (Debian package librsvg2-bin). The PNGs are kept in the
# repository so that building and installing never need it.
set -e
here=$(cd "$(dirname "$0")" && pwd)
for size in 48 128 256; do
  rsvg-convert -w "$size" -h "$size" "$here/keyshear.svg" -o "$here/icons/$size.png"
done

#!/bin/sh
# Presents a REF frame into a real window under Xvfb and keeps pictures of the
# window (from the test) and of the whole virtual screen, for people to look at.
#
#   tests/platform/d3d9/present_window_screenshot.sh <build folder> [output folder]
set -e
build=${1:?usage: present_window_screenshot.sh <build folder> [output folder]}
out=${2:-$build/screenshots}
mkdir -p "$out"
test="$build/tests/platform/d3d9/test_d3d9_window"
[ -x "$test" ] || cmake --build "$build" --target test_d3d9_window
xvfb-run -a -s "-screen 0 640x480x24" sh -c "
  KEYSHEAR_SCREENSHOT_DIR=\"$out\" QT_QPA_PLATFORM=xcb \"$test\" &
  pid=\$!
  sleep 1
  import -window root \"$out/present_screen.png\" 2>/dev/null || true
  wait \$pid"
echo "$out/present_window.png $out/present_screen.png"

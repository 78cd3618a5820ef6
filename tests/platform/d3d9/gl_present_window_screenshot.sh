#!/bin/sh
# Presents frames of the OpenGL device into a real window under Xvfb (through an
# EGL window surface) and keeps a picture of the whole virtual screen.
#
#   tests/platform/d3d9/gl_present_window_screenshot.sh <build folder> [output folder]
set -e
build=${1:?usage: gl_present_window_screenshot.sh <build folder> [output folder]}
out=${2:-$build/screenshots}
mkdir -p "$out"
test="$build/tests/platform/d3d9/test_d3d9_gl_window"
[ -x "$test" ] || cmake --build "$build" --target test_d3d9_gl_window
xvfb-run -a -s "-screen 0 640x480x24" sh -c "
  KEYSHEAR_SCREENSHOT_DIR=\"$out\" QT_QPA_PLATFORM=xcb \"$test\" &
  pid=\$!
  sleep 2
  import -window root \"$out/gl_present_screen.png\" 2>/dev/null || true
  wait \$pid"
echo "$out/gl_present_screen.png"

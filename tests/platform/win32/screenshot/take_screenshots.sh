#!/bin/sh
# Screenshots of dialogs 9 and 103 on a virtual X server.
#   tests/platform/win32/screenshot/take_screenshots.sh [build folder] [output folder]
set -e
build=${1:-build}
out=${2:-$build/screenshots}
mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$build/tests/platform/win32/win32_dialog_screenshot" "$out"

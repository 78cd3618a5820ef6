#!/bin/sh
# Pictures of the "Animation Options" and "Direct3D Settings" dialogs as the window
# system builds them, taken under Xvfb, plus a picture of the whole virtual screen.
#
#   tests/resources/screenshot_dialogs.sh <build folder> [output folder]
set -e
build=${1:?usage: screenshot_dialogs.sh <build folder> [output folder]}
out=${2:-$build/screenshots}
mkdir -p "$out"
tool="$build/tests/resources/dialog_screenshots"
[ -x "$tool" ] || cmake --build "$build" --target dialog_screenshots
xvfb-run -a -s "-screen 0 1280x800x24" sh -c "
  QT_QPA_PLATFORM=xcb \"$tool\" \"$out\" &
  pid=\$!
  sleep 1
  import -window root \"$out/screen_dialog9.png\" 2>/dev/null || true
  sleep 1.6
  import -window root \"$out/screen_dialog103.png\" 2>/dev/null || true
  wait \$pid"

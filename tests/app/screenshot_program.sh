#!/usr/bin/env bash
# Takes a picture of the real program under a virtual X server: the "Keyshear" window
# with the default model drawn and the "Animation Options" dialog at its right.
#   tests/app/screenshot_program.sh [build folder] [picture]
# (defaults: build/release and keyshear_screen.png). The picture is for people to
# look at, not test data.
set -euo pipefail
build=$(realpath "${1:-build/release}")
picture=$(realpath -m "${2:-keyshear_screen.png}")
if [ -z "${KEYSHEAR_SCREENSHOT_INNER:-}" ]; then
  exec env KEYSHEAR_SCREENSHOT_INNER=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$picture"
fi
cd "$build/app"
./keyshear &
program=$!
sleep 4  # start-up, and more than a second of frames so the title shows the rate
import -window root -crop 960x480+0+0 "$picture"
kill "$program"
wait "$program" 2>/dev/null || true
echo "$picture"

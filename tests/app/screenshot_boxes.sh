#!/usr/bin/env bash
# Takes pictures of the real program's questions and refusals under a virtual X
# server, for people to look at (not test data):
#   <folder>/open_failed.png      started on a malformed file: the "Open Failed" box
#   <folder>/unsaved_changes.png  a definition added, then Ctrl+Q: "Unsaved Changes"
#   <folder>/animation_menu.png   the "&Animation" menu opened, the status line below
#                                 the view
#   <folder>/expose_repaint.png   File > "&Change Device" chosen: with the "Warning!" box
#                                 up, the view where the menu stood shows the model again
#   tests/app/screenshot_boxes.sh [build folder] [picture folder]
# (defaults: build/release and the current folder). Needs xvfb-run, xdotool and
# ImageMagick's import.
set -euo pipefail
build=$(realpath "${1:-build/release}")
pictures=$(realpath -m "${2:-.}")
if [ -z "${KEYSHEAR_SCREENSHOT_INNER:-}" ]; then
  exec env KEYSHEAR_SCREENSHOT_INNER=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$pictures"
fi
mkdir -p "$pictures"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
program="$build/app/keyshear"

# Starts the program (with the arguments given) and waits for its windows; X and Y
# are then the "Animation Options" dialog's top-left corner.
start() {
  (cd "$work" && "$program" "$@") &
  pid=$!
  sleep 3
  dialog=$(xdotool search --name '^Animation Options$' | head -1)
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
}
stop() {
  kill "$pid"; wait "$pid" 2>/dev/null || true
}
shoot() { import -window root -crop 960x560+0+0 "$pictures/$1"; }

# A model that stops in the middle of a frame.
printf 'xof 0303txt 0032\nFrame Root {\n  FrameTransformMatrix { 1.0, 0.0;\n' > "$work/broken.x"
start "$work/broken.x"
shoot open_failed.png
stop

# The default model; the first set duplicated as a definition; Ctrl+Q.
start
# The first item of "Animation Sets", then "Duplicate Set" (dialog units at the
# dialog font's 6 x 12 pixel base units).
xdotool mousemove $((X + 40)) $((Y + 45)) click 1
sleep 0.5
xdotool mousemove $((X + 294)) $((Y + 145)) click 1
sleep 0.5
xdotool key ctrl+q
sleep 1
shoot unsaved_changes.png
xdotool key Escape  # Cancel: the program stays
sleep 0.5
# "&Animation", the fifth title of the menu bar: the main window stands at x = 50,
# beside the dialog's left edge.
xdotool mousemove $((X - 150)) $((Y + 13))
sleep 0.3
xdotool mousedown 1
sleep 0.2
xdotool mouseup 1
sleep 1
shoot animation_menu.png
xdotool key Escape
sleep 0.5
stop

# A menu closed while a modal box keeps frames from coming: the view repaints itself.
start
xdotool mousemove $((X - 377)) $((Y + 13)) click 1  # "&File"
sleep 1
xdotool mousemove $((X - 353)) $((Y + 74)) click 1  # "&Change Device"
sleep 2
shoot expose_repaint.png
stop
echo "$pictures"

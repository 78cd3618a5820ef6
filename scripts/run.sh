#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Keyshear and starts it on its default
# model, Data\Korvath.x, from the build's data folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release --target keyshear korvath_model
cd build/release/app
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found; starting Keyshear inside a virtual X server (xvfb-run)."
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ./keyshear
fi
exec ./keyshear

#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Keyshear twice (release, and with the
# address and undefined-behaviour sanitizers) and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
for config in release sanitize; do
  echo "== $config build"
  scripts/build.sh "$config"
  echo "== $config tests"
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "build/$config" --output-on-failure --parallel "$(nproc)" --timeout 600
done
echo "All tests passed."

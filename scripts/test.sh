#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Keyshear twice (release, and with the
# address and undefined-behaviour sanitizers) and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1
for config in release sanitize; do
  echo "== $config build"
  scripts/build.sh "$config"
  echo "== $config tests"
  log="build/$config/ctest-output.log"
  if ! ctest --test-dir "build/$config" --output-on-failure --parallel "$(nproc)" --timeout 600 2>&1 | tee "$log"; then
    # LeakSanitizer's stop-the-world tracer now and then crashes by itself at
    # exit while the GL driver's many threads are still alive; the test has
    # passed by then. Only that signature earns one more run of the failed tests.
    grep -q "Tracer caught signal" "$log" || exit 1
    echo "== $config: LeakSanitizer's tracer crashed at exit; running the failed tests once more"
    ctest --test-dir "build/$config" --rerun-failed --output-on-failure --timeout 600
  fi
done
echo "All tests passed."

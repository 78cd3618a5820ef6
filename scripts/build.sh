#!/usr/bin/env bash
# Configures and builds one configuration of Keyshear.
#   scripts/build.sh [release|sanitize] [cmake --build arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
shift || true
case "$config" in
  release)  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) flags=(-DCMAKE_BUILD_TYPE=Debug -DKEYSHEAR_SANITIZE=ON -DKEYSHEAR_BUILD_BENCH=OFF) ;;
  *) echo "usage: scripts/build.sh [release|sanitize]" >&2; exit 2 ;;
esac
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "build/$config/CMakeCache.txt" ]; then
  cmake -S . -B "build/$config" "${generator[@]}" "${flags[@]}"
fi
cmake --build "build/$config" --parallel "$(nproc)" "$@"

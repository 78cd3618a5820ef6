#!/usr/bin/env bash
# Configures and builds one configuration of Keyshear.
#   scripts/build.sh [release|sanitize|fuzz] [cmake --build arguments...]
# The fuzz configuration (clang) builds only the libFuzzer programs unless told otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
shift || true
case "$config" in
  release)  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) flags=(-DCMAKE_BUILD_TYPE=Debug -DKEYSHEAR_SANITIZE=ON -DKEYSHEAR_BUILD_BENCH=OFF) ;;
  fuzz)
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYSHEAR_FUZZ=ON -DKEYSHEAR_BUILD_TESTS=OFF -DKEYSHEAR_BUILD_BENCH=OFF
           -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    [ $# -gt 0 ] || set -- --target fuzzers ;;
  *) echo "usage: scripts/build.sh [release|sanitize|fuzz]" >&2; exit 2 ;;
esac
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "build/$config/CMakeCache.txt" ]; then
  cmake -S . -B "build/$config" "${generator[@]}" "${flags[@]}"
fi
cmake --build "build/$config" --parallel "$(nproc)" "$@"

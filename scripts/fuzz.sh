#!/usr/bin/env bash
# Runs a libFuzzer campaign on one fuzz target of the instrumented build.
#   scripts/fuzz.sh xfile|gltf|texture [seconds] [more libFuzzer options...]
# New inputs collect in build/fuzz/corpus/TARGET (kept between runs); the seeds and
# the dictionary in tools/fuzz/ and the public corpus beside the checkout start it.
# A crash leaves its input in build/fuzz/ as crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh xfile|gltf|texture [seconds] [libFuzzer options...]}
seconds=${2:-1200}
shift $(( $# < 2 ? $# : 2 ))
scripts/build.sh fuzz
corpus=build/fuzz/corpus/$target
mkdir -p "$corpus"
public=$(realpath -m "${KEYSHEAR_CORPUS_DIR:-../shared/corpus}")
seeds=("$PWD/tools/fuzz/seeds/$target")
case "$target" in
  xfile) for d in "$public/x" "$public/malformed"; do [ -d "$d" ] && seeds+=("$d"); done ;;
  gltf) [ -d "$public/gltf" ] && seeds+=("$public/gltf") ;;
esac
dict=$PWD/tools/fuzz/$target.dict
cd build/fuzz
ASAN_OPTIONS=detect_leaks=1 "tools/fuzz/${target}_fuzzer" -max_total_time="$seconds" -rss_limit_mb=4096 \
  -dict="$dict" -print_final_stats=1 "$@" "corpus/$target" "${seeds[@]}"

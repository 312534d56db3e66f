#!/usr/bin/env bash
# Builds the input fuzzers with clang in a tree of their own and runs each one
# for a fixed time on its corpus (the seeds kept in the repository plus what
# earlier runs found in this build tree). Any crash, sanitizer report or
# finding fails the run and leaves the input that caused it in artifacts/.
#
#   run_fuzzers.sh SOURCE_DIR BUILD_DIR [SECONDS [FUZZER...]]
set -euo pipefail
source_dir=$1
build_dir=$2
seconds=${3:-25}
shift $(($# < 3 ? $# : 3))
fuzzers=("$@")
((${#fuzzers[@]})) || fuzzers=(sim_config image_builder)

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DBURNKIT_FUZZERS=ON -DBURNKIT_SANITIZE=ON \
  -DBURNKIT_TESTS=OFF -DBURNKIT_BENCH=OFF >/dev/null
targets=()
for f in "${fuzzers[@]}"; do targets+=("${f}_fuzzer"); done
cmake --build "$build_dir" --target "${targets[@]}"

mkdir -p "$build_dir/artifacts"
for f in "${fuzzers[@]}"; do
  corpus="$build_dir/corpus/$f"
  mkdir -p "$corpus"
  dictionary=()
  [[ -f "$source_dir/tests/fuzz/$f.dict" ]] && dictionary=(-dict="$source_dir/tests/fuzz/$f.dict")
  echo "== $f: ${seconds} s"
  # New inputs go to the build tree's corpus; the repository's seeds are only read.
  "$build_dir/bin/${f}_fuzzer" "${dictionary[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build_dir/artifacts/$f-" "$corpus" "$source_dir/tests/fuzz/corpus/$f"
done

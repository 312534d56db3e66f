#!/usr/bin/env bash
# Builds the fuzzers with clang in a tree of their own and runs them, in one of
# two ways:
#
#   run_fuzzers.sh SOURCE_DIR BUILD_DIR --fixed [FUZZER...]
#       What the test suite runs (CTest: input_fuzzers, program_fuzzer). Each
#       fuzzer starts from the same seed over the seeds kept in the repository
#       alone, for a fixed number of inputs: the same code always meets the
#       same inputs, so a test result says something about the code, never
#       about luck. Any crash, sanitizer report or finding fails the run.
#
#   run_fuzzers.sh SOURCE_DIR BUILD_DIR SECONDS [FUZZER...]
#       The long run, for finding what the fixed run does not: a seed of
#       libFuzzer's choosing (printed), for SECONDS per fuzzer, over the
#       repository's seeds and what earlier long runs found in this build
#       tree. It goes on after a finding and ends with a report of every
#       input that found something: keep each as a seed in
#       tests/fuzz/corpus/FUZZER once it is understood and mended.
#
# FUZZER is sim_config, image_builder or program; without any, the input
# fuzzers sim_config and image_builder.
set -euo pipefail
source_dir=$1
build_dir=$2
mode=$3
shift 3
fuzzers=("$@")
((${#fuzzers[@]})) || fuzzers=(sim_config image_builder)

# The fixed run: inputs per fuzzer; each fuzzer takes a minute or less on
# this two-core machine while other builds run beside it.
declare -A fixed_runs=([sim_config]=100000 [image_builder]=1000 [program]=5000)
readonly fixed_seed=20261213

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DBURNKIT_FUZZERS=ON -DBURNKIT_SANITIZE=ON \
  -DBURNKIT_TESTS=OFF -DBURNKIT_BENCH=OFF >/dev/null
targets=()
for f in "${fuzzers[@]}"; do targets+=("${f}_fuzzer"); done
cmake --build "$build_dir" --target "${targets[@]}"

dictionary() {
  [[ -f "$source_dir/tests/fuzz/$1.dict" ]] && echo "-dict=$source_dir/tests/fuzz/$1.dict"
  return 0
}

if [[ $mode == --fixed ]]; then
  # Without address space randomisation: comparisons of addresses (iterators,
  # the heap's layout) then come out the same on every run, and with them the
  # coverage that steers the inputs.
  same_addresses=()
  setarch "$(uname -m)" -R true 2>/dev/null && same_addresses=(setarch "$(uname -m)" -R)
  for f in "${fuzzers[@]}"; do
    # What the run adds goes to a directory emptied first, so that the next
    # run starts from the same corpus; the repository's seeds are only read.
    scratch="$build_dir/fixed/$f"
    rm -rf "$scratch"
    mkdir -p "$scratch/corpus" "$scratch/artifacts"
    echo "== $f: ${fixed_runs[$f]} inputs from seed $fixed_seed"
    "${same_addresses[@]}" "$build_dir/bin/${f}_fuzzer" $(dictionary "$f") -seed="$fixed_seed" \
      -runs="${fixed_runs[$f]}" -reload=0 \
      -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$scratch/artifacts/" \
      "$scratch/corpus" "$source_dir/tests/fuzz/corpus/$f"
  done
  exit 0
fi

seconds=$mode
found=()
mkdir -p "$build_dir/artifacts"
for f in "${fuzzers[@]}"; do
  corpus="$build_dir/corpus/$f"
  mkdir -p "$corpus"
  echo "== $f: ${seconds} s"
  # New inputs go to the build tree's corpus; the repository's seeds are only
  # read. A finding does not end the run: the other fuzzers still get theirs.
  "$build_dir/bin/${f}_fuzzer" $(dictionary "$f") -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build_dir/artifacts/$f-" "$corpus" "$source_dir/tests/fuzz/corpus/$f" ||
    found+=("$f")
done
if ((${#found[@]})); then
  echo "== found something: ${found[*]}"
  for f in "${found[@]}"; do
    for artifact in "$build_dir/artifacts/$f-"*; do
      [[ -e $artifact ]] || continue
      echo "   $artifact   (again: $build_dir/bin/${f}_fuzzer $artifact)"
    done
  done
  exit 1
fi
echo "== nothing found"

#!/usr/bin/env bash
# Builds the fuzzers with clang in a tree of their own and runs them, in one of
# these ways:
#
#   run_fuzzers.sh SOURCE_DIR BUILD_DIR --build
#       Configures the clang tree and builds all three fuzzers, and nothing
#       else. The test suite does this once (CTest: fuzzers_build), before
#       the two tests that run them.
#
#   run_fuzzers.sh SOURCE_DIR BUILD_DIR --fixed [--built] [FUZZER...]
#       What the test suite runs (CTest: input_fuzzers, program_fuzzer). Each
#       fuzzer starts from the same seed over the seeds kept in the repository
#       alone, for a fixed number of inputs: the same build meets the same
#       inputs on every run, from any shell, so a test result says something
#       about the code, never about luck. (The program fuzzer built in a
#       checkout at another path still takes other inputs: docs/guarantees.md.)
#       Any crash, sanitizer report or finding fails the run. With --built it
#       runs what --build built and touches neither the configuration nor the
#       build, so that two such runs may go on side by side in one tree.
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
built=no
if [[ $mode == --fixed && ${1:-} == --built ]]; then
  built=yes
  shift
fi
fuzzers=("$@")
((${#fuzzers[@]})) || fuzzers=(sim_config image_builder)
[[ $mode == --build ]] && fuzzers=(sim_config image_builder program)

# The fixed run: inputs per fuzzer; each fuzzer takes a minute or less on
# this two-core machine while other builds run beside it.
declare -A fixed_runs=([sim_config]=100000 [image_builder]=1000 [program]=5000)
readonly fixed_seed=20261213

if [[ $built == no ]]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DBURNKIT_FUZZERS=ON -DBURNKIT_SANITIZE=ON \
    -DBURNKIT_TESTS=OFF -DBURNKIT_BENCH=OFF >/dev/null
  targets=()
  for f in "${fuzzers[@]}"; do targets+=("${f}_fuzzer"); done
  cmake --build "$build_dir" --target "${targets[@]}"
else
  for f in "${fuzzers[@]}"; do
    if [[ ! -x "$build_dir/bin/${f}_fuzzer" ]]; then
      echo "run_fuzzers.sh: $build_dir/bin/${f}_fuzzer is not built (run_fuzzers.sh SOURCE_DIR BUILD_DIR --build)" >&2
      exit 1
    fi
  done
fi
[[ $mode == --build ]] && exit 0

dictionary() {
  [[ -f "$source_dir/tests/fuzz/$1.dict" ]] && echo "-dict=$source_dir/tests/fuzz/$1.dict"
  return 0
}

if [[ $mode == --fixed ]]; then
  # The same inputs on every run need the same process on every run:
  # - without address space randomisation, so that the heap's layout and
  #   what depends on it come out the same;
  # - with the same environment and the same paths, relative ones in a
  #   directory of the run's own, so that the stack starts at the same
  #   place whatever the checkout's path or the caller's shell (the
  #   configuration fuzzer took other paths in another environment, with
  #   nothing else changed);
  # - without the values of the program's comparisons as material for
  #   mutations (-use_cmp=0): some of them changed with the environment too.
  #   The long runs keep them.
  same_addresses=()
  setarch "$(uname -m)" -R true 2>/dev/null && same_addresses=(setarch "$(uname -m)" -R)
  source_abs=$(cd "$source_dir" && pwd)
  build_abs=$(cd "$build_dir" && pwd)
  for f in "${fuzzers[@]}"; do
    # What the run adds goes to a directory emptied first, so that the next
    # run starts from the same corpus; the repository's seeds are only read.
    scratch="$build_abs/fixed/$f"
    rm -rf "$scratch"
    mkdir -p "$scratch/corpus" "$scratch/artifacts"
    ln -s "$build_abs/bin/${f}_fuzzer" "$scratch/fuzzer"
    ln -s "$source_abs/tests/fuzz/corpus/$f" "$scratch/seeds"
    ln -s "$source_abs/tests/lsan.supp" "$scratch/lsan.supp"
    dict_flag=()
    if [[ -f "$source_abs/tests/fuzz/$f.dict" ]]; then
      ln -s "$source_abs/tests/fuzz/$f.dict" "$scratch/dict"
      dict_flag=(-dict=dict)
    fi
    echo "== $f: ${fixed_runs[$f]} inputs from seed $fixed_seed (in $scratch)"
    (cd "$scratch" &&
      env -i PATH=/usr/bin:/bin ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        LSAN_OPTIONS=suppressions=lsan.supp:print_suppressions=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "${same_addresses[@]}" ./fuzzer "${dict_flag[@]}" -seed="$fixed_seed" -use_cmp=0 \
        -runs="${fixed_runs[$f]}" -reload=0 -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix=artifacts/ corpus seeds)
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

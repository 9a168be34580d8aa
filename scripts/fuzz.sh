#!/usr/bin/env bash
# Builds the libFuzzer targets of a preset and runs each one for the given
# number of seconds, 20 unless told, as many at a time as there are cores:
#
#   bash scripts/fuzz.sh             # a short run of the fuzz preset's targets
#   bash scripts/fuzz.sh 600         # ten minutes per target
#   bash scripts/fuzz.sh 10 asan     # the asan build's targets (scripts/test.sh)
#
# The fuzz preset is optimised for long runs; the asan preset builds the same
# targets unoptimised beside the unit tests, so the test command compiles the
# sources once for both. Both use clang with AddressSanitizer and
# UndefinedBehaviorSanitizer.
#
# A target's seed inputs are fuzz/corpus/<name>/. The inputs it finds are kept
# in build/<preset>/corpus/<name>/ for the next run, and an input that crashes
# it is written to build/<preset>/crashes/<name>/ (replay:
# build/<preset>/fuzz/<name>_fuzzer FILE).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$repo_root"

seconds=${1:-20}
preset=${2:-fuzz}
if [[ ! $seconds =~ ^[1-9][0-9]*$ || ! $preset =~ ^(fuzz|asan)$ || $# -gt 2 ]]; then
  echo "usage: scripts/fuzz.sh [seconds per target] [fuzz|asan]" >&2
  exit 2
fi
build=build/$preset

bash scripts/bootstrap.sh
cmake --preset "$preset"
cmake --build --preset "$preset" --target fuzzers

# Scratch files of the targets; a crashed run leaves its own behind.
export TMPDIR=$repo_root/$build/tmp
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
# Function names in crash reports.
if [[ -z ${ASAN_SYMBOLIZER_PATH:-} && -x /usr/lib/llvm-16/bin/llvm-symbolizer ]]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
fi

# One fuzzer per core at a time, each writing its own log.
logs=$build/logs
rm -rf "$logs"
mkdir -p "$logs"
run_fuzzer() {
  local fuzzer=$1 name=${1%_fuzzer}
  local corpus=$build/corpus/$name crashes=$build/crashes/$name
  mkdir -p "$corpus" "$crashes"
  local seeds=()
  [[ -d fuzz/corpus/$name ]] && seeds=("fuzz/corpus/$name")
  local code=0
  "$build/fuzz/$fuzzer" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus" "${seeds[@]}" >"$logs/$fuzzer.log" 2>&1 || code=$?
  echo "$code" >"$logs/$fuzzer.status"
}

fuzzers=()
for source in fuzz/*_fuzzer.cpp; do fuzzers+=("$(basename "$source" .cpp)"); done
parallel=$(nproc)
for fuzzer in "${fuzzers[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  run_fuzzer "$fuzzer" &
done
wait

# A line for each target that passed; the end of the output of one that failed,
# where its crash report is. Every target's whole output stays in $logs/.
status=0
for fuzzer in "${fuzzers[@]}"; do
  log=$logs/$fuzzer.log
  if [[ $(cat "$logs/$fuzzer.status") == 0 ]]; then
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
    echo "$fuzzer: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" || echo "done")${coverage:+, $coverage}"
  else
    echo
    echo "==> $fuzzer FAILED (the whole output: $log)"
    tail -n 80 "$log"
    echo "$fuzzer FAILED: the input is in $build/crashes/${fuzzer%_fuzzer}/" >&2
    status=1
  fi
done
exit $status

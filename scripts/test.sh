#!/usr/bin/env bash
# Sets up this machine, builds everything and runs every test once: the
# end-to-end and packaging tests (dev, and the view against the local vendor
# service in demo), the C++ unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (asan, which builds the fuzz targets too), the
# load tests under ThreadSanitizer (tsan), the fuzz targets briefly and the
# page's tests.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$repo_root"

bash scripts/bootstrap.sh

# The hit rate printed at the end counts this run only.
command -v ccache >/dev/null && ccache --zero-stats >/dev/null

# Each step that fails is named again at the end, where a long log is read first,
# with ctest's list of the tests that failed in it (which a later run that
# passes does not clear).
rm -f build/*/Testing/Temporary/LastTestsFailed.log
failed=()
run_step() {
  echo
  echo "==> $*"
  local started=$SECONDS outcome=""
  "$@" || { failed+=("$*"); outcome=" and FAILED"; }
  echo "<== $* took $((SECONDS - started)) s$outcome"
}

run_step cmake --preset dev
run_step cmake --build --preset dev
run_step ctest --preset dev

# The demo build talks to the local vendor service: the page end to end.
run_step cmake --preset demo
run_step cmake --build --preset demo
run_step ctest --preset demo

run_step cmake --preset asan
run_step cmake --build --preset asan
run_step ctest --preset asan

# The load tests (the dispatcher, the extraction's and archive's threads, one
# HTTP client on several threads), checked by ThreadSanitizer.
run_step cmake --preset tsan
run_step cmake --build --preset tsan
run_step ctest --preset tsan

# Every parser of outside input, fuzzed briefly by the asan build's targets
# (a longer run, optimised: scripts/fuzz.sh 600).
run_step bash scripts/fuzz.sh 10 asan

page_tests() { (cd ui && npx vitest run); }
run_step page_tests

# How much of the compiling the cache saved (every preset builds through ccache).
if command -v ccache >/dev/null; then
  echo
  echo "==> compiler cache"
  ccache --print-stats | awk -F'\t' '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
    $1 == "cache_miss" { misses += $2 }
    END { total = hits + misses
          printf "ccache: %d of %d compilations from the cache (%.0f%%)\n", hits, total, total ? 100 * hits / total : 0 }'
fi

echo
if ((${#failed[@]} == 0)); then
  echo "All test suites passed."
  exit 0
fi
echo "Some test suites FAILED:"
for step in "${failed[@]}"; do
  echo "  $step"
  if [[ $step =~ ^ctest\ --preset\ ([a-z]+)$ ]]; then
    list=build/${BASH_REMATCH[1]}/Testing/Temporary/LastTestsFailed.log
    [[ -f $list ]] && sed 's/^[0-9]*:/    /' "$list"
  fi
done
exit 1

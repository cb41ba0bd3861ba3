#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: a normal build with warnings as errors,
# then the same suite under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# concurrent parts under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"

jobs="$(nproc)"
status=0
# Tests that failed once and passed when run again, named at the end of the run so that a
# flaky test stays visible (and gets fixed) instead of passing quietly.
flaky=()

# Runs ctest in build folder $1 with the remaining arguments. A test that fails is run once
# more before it counts: the machines are shared and a window test can lose a race with the
# load; a fault that shows twice in a row still fails the run.
run_suite() {
  local dir="$1"; shift
  local failed="$dir/Testing/Temporary/LastTestsFailed.log"
  rm -f "$failed"
  if (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@"); then
    return 0
  fi
  local first=()
  if [ -f "$failed" ]; then
    mapfile -t first < <(cut -d: -f2- "$failed")
  fi
  local again=0
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --rerun-failed) || again=1
  local still=""
  [ "$again" -eq 1 ] && [ -f "$failed" ] && still="$(cut -d: -f2- "$failed")"
  local name
  for name in "${first[@]}"; do
    if ! grep -qxF "$name" <<<"$still"; then
      flaky+=("$(basename "$dir"): $name")
    fi
  done
  return "$again"
}

# The concurrent parts: queues, routing and replies (tool runs streamed and stopped from the
# main thread: BridgeCli*), process runner, children's spawning, monitor, camera, file
# commands racing a folder swapped for a link, the tool download, a launch's sketches
# prepared off the main loop, the language servers' sessions, the simulated board's host.
tsan_tests="WorkQueue|MainQueue|AppDel|Bridge|CommandTable|Runner|ChildProcess|Monitor|Camera|FileCommandsRace|GetCli|CommandLineSketches|Lsp|SimCommands"

"$root/scripts/build.sh" "$root/build-ci"
run_suite "$root/build-ci" || status=1

"$root/scripts/build.sh" "$root/build-asan" -DMRV_SANITIZE=ON -DMRV_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$root/build-asan" || status=1

"$root/scripts/build.sh" "$root/build-tsan" -DMRV_TSAN=ON -DMRV_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
  run_suite "$root/build-tsan" -R "$tsan_tests" || status=1

if [ ${#flaky[@]} -gt 0 ]; then
  echo
  echo "Passed only when run again (flaky: fix the race):"
  printf '  %s\n' "${flaky[@]}"
fi
exit $status

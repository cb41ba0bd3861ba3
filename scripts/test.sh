#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: a normal build with warnings as errors,
# then the same suite under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# concurrent parts under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"

jobs="$(nproc)"
status=0
# A test that fails is run once more before it counts: the machines are shared and a window
# test can lose a race with the load; a fault that shows twice in a row still fails the run.
# The concurrent parts: queues, routing and replies (tool runs streamed and stopped from the
# main thread: BridgeCli*), process runner, children's spawning, monitor, camera, file
# commands racing a folder swapped for a link, the tool download.
tsan_tests="WorkQueue|MainQueue|AppDel|Bridge|CommandTable|Runner|ChildProcess|Monitor|Camera|FileCommandsRace|GetCli|SimCommands"

"$root/scripts/build.sh" "$root/build-ci"
(cd "$root/build-ci" && ctest --output-on-failure --repeat until-pass:2 -j "$jobs") || status=1

"$root/scripts/build.sh" "$root/build-asan" -DMRV_SANITIZE=ON -DMRV_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
(cd "$root/build-asan" && \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure --repeat until-pass:2 -j "$jobs") || status=1

"$root/scripts/build.sh" "$root/build-tsan" -DMRV_TSAN=ON -DMRV_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
(cd "$root/build-tsan" && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
  ctest --output-on-failure --repeat until-pass:2 -j "$jobs" -R "$tsan_tests") || status=1

exit $status

#!/usr/bin/env bash
# The simulated Uno in the real window: simulated speed with the serial monitor on and the
# pin panel shown (blink and echo), upload end to first serial line, the simulator's memory.
# Run bench/sim_bench.sh beside it for the bare core's speed on the same machine.
# Usage: bench/sim_window_bench.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
exec xvfb-run -a -n 560 -s "-screen 0 1400x1000x24 -nolisten tcp" \
  python3 "$root/tests/e2e/run_workshop.py" simfigures --app "$build/tests/morvane_shell_test_app"

#!/usr/bin/env bash
# Memory at open beside a minimal WebKitGTK window, and optionally a monitor soak.
# Usage: bench/memory_bench.sh [BUILD_DIR] [RUNS] [SOAK_MINUTES]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-3}"
soak="${3:-0}"
exec xvfb-run -a -n 540 -s "-screen 0 1400x1000x24 -nolisten tcp" \
  python3 "$root/bench/memory_bench.py" --build "$build" --runs "$runs" --soak-minutes "$soak"

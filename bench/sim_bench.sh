#!/usr/bin/env bash
# The simulated Uno's figures: simulated time over real time free-running and paced (with
# its port open and read, as a monitor does), load to first serial line, resident memory,
# beside the bare simulator core running the same firmware in the same run.
# Usage: bench/sim_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
exec python3 "$root/bench/sim_bench.py" --build "$build" --seconds "${2:-5}"

#!/usr/bin/env bash
# Tool output floods and large library searches in the real program: memory of the program
# and of its web process against their idle size, page frame gaps, the run's reply and its
# stop; the first page of a 5,000-library search after the tool has answered.
# Usage: bench/tool_flood_bench.sh [BUILD_DIR] [GIGABYTES]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
gb="${2:-1}"
exec xvfb-run -a -n 530 -s "-screen 0 1400x1000x24 -nolisten tcp" \
  python3 "$root/bench/tool_flood_bench.py" --build "$build" --gigabytes "$gb"

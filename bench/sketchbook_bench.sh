#!/usr/bin/env bash
# The sketchbook of a work folder with 10,000 sketches, in the real window: from asking for
# the list to the list drawn, beside the bare reply and the older recursive listing.
# Usage: bench/sketchbook_bench.sh [BUILD_DIR] [RUNS] [SKETCHES]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-3}"
sketches="${3:-10000}"
exec xvfb-run -a -n 530 -s "-screen 0 1400x1000x24 -nolisten tcp" \
  python3 "$root/bench/sketchbook_bench.py" --build "$build" --runs "$runs" --sketches "$sketches"

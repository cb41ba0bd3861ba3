#!/usr/bin/env bash
# Bridge round trips and launch time in the real window.
# Usage: bench/bridge_bench.sh [BUILD_DIR] [RUNS] [--round-trips-only]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-3}"
shift $(($# < 2 ? $# : 2))
exec xvfb-run -a -n 500 -s "-screen 0 1400x1000x24 -nolisten tcp" \
  python3 "$root/bench/bridge_bench.py" --app "$build/tests/morvane_shell_test_app" --runs "$runs" "$@"

#!/usr/bin/env bash
# Code help figures in the real window beside clangd driven directly.
# Usage: bench/code_bench.sh [BUILD_DIR] [--trace FILE]
# With --trace, each completion's steps from the keystroke to the list shown are printed too.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
exec xvfb-run -a -n 530 -s "-screen 0 1400x1000x24 -nolisten tcp" \
  python3 "$root/bench/code_bench.py" --build "$build" "$@"

#!/usr/bin/env bash
# Sets up, builds and starts Morvane on its default start page.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DMRV_BENCHMARKS=OFF
exe="$root/build/Morvane.app/bin/morvane"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No desktop session: give the window a virtual display.
  exec xvfb-run -a "$exe" "$@"
fi
exec "$exe" "$@"

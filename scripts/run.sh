#!/usr/bin/env bash
# Sets up, builds and starts Morvane on its default start page.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DMRV_BENCHMARKS=OFF
exe="$root/build/Morvane.app/bin/morvane"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No desktop session: give the window a virtual display large enough for it.
  exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" "$exe" "$@"
fi
exec "$exe" "$@"

#!/usr/bin/env bash
# Starts Morvane on a virtual display with a fresh home folder, waits for its start page,
# saves a picture of the screen and quits it. Usage: scripts/screenshot.sh [OUT.png] [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/build/screenshot.png}")"
build="${2:-$root/build}"
exec xvfb-run -a -n 700 -s "-screen 0 1280x900x24 -nolisten tcp" bash -c '
  set -eu
  home="$(mktemp -d)"
  trap "rm -rf \"$home\"" EXIT
  HOME="$home" DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" "$1" 2>/dev/null &
  pid=$!
  sleep 5
  import -window root "$2"
  kill -TERM "$pid"
  wait "$pid"
' screenshot "$build/Morvane.app/bin/morvane" "$out"

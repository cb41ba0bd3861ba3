#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Morvane needs.
# Idempotent: packages already present are skipped; apt-get runs only when something is missing.
# Recommended packages come too (icon loaders, GTK helpers): the suite is run with them.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-4-dev libwebkitgtk-6.0-dev
  nlohmann-json3-dev libutf8proc-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good libjpeg-dev
  libsoup-3.0-dev libarchive-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth dbus-x11 dbus-daemon xdotool zip unzip python3 imagemagick fonts-nanum
  librsvg2-bin desktop-file-utils appstream shared-mime-info dpkg-dev lintian
  python3-gi
  clangd gcc-avr avr-libc arduino-core-avr libsimavr-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The workshop page is built with Node and npm. They are looked for as commands, not as
# packages: a Node.js from another source may bring its own npm, which Debian's npm would
# conflict with.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"

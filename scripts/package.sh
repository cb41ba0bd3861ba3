#!/usr/bin/env bash
# Builds Morvane's Debian package and checks it with lintian.
# Usage: scripts/package.sh [BUILD_DIR] [OUT_DIR]
#   BUILD_DIR  build folder to package (default: build-release), configured as a release
#              build with Debian's hardening flags and brought up to date first
#   OUT_DIR    where the .deb goes (default: BUILD_DIR); its path is the last line printed
# MRV_MAINTAINER replaces the package's maintainer ("Name <address>").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-release}")"
out="$(realpath -m "${2:-$build}")"
maintainer="${MRV_MAINTAINER:-Morvane <morvane@morvane.app>}"
umask 022

"$root/scripts/setup.sh"
# Debian's compiler and linker flags with every hardening feature: -O2, the stack
# protector, fortified functions, read-only relocations bound at load (relro, now).
# They replace the release build type's own optimisation level.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths inside the tree count relative to it, so copies of the tree share the cache.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
fi
# The build's own messages go to the error stream: the last line on the output stays the
# package's path, and a failing build says why.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DCMAKE_BUILD_TYPE=Release -DMRV_BENCHMARKS=OFF "${launcher[@]}" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >&2
cmake --build "$build" --target morvane morvane_webext morvane_seal morvane-sign morvane_icons >&2

info() {
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$build/Morvane.app/Info.json" "$1"
}
upstream="$(info CFBundleShortVersionString)"
revision="$(info CFBundleVersion)"
version="$("$root/scripts/package_version.sh" "$upstream" "$root")"
arch="$(dpkg --print-architecture)"
site="$(sed -n 's/^MRV_SITE:STRING=//p' "$build/CMakeCache.txt")"
stamp="${SOURCE_DATE_EPOCH:-$(date +%s)}"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
pkg="$stage/debian/morvane"
DESTDIR="$pkg" cmake --install "$build" --prefix /usr --strip >/dev/null

gzip -9n "$pkg/usr/share/man/man1/morvane.1"
doc="$pkg/usr/share/doc/morvane"
mkdir -p "$doc" "$pkg/DEBIAN"
gzip -9n > "$doc/changelog.Debian.gz" <<TEXT
morvane ($version) unstable; urgency=medium

  * Morvane $upstream, build $revision.

 -- $maintainer  $(LC_ALL=C date -u -R -d "@$stamp")
TEXT

# The shared libraries the program and the web-process extension load decide the
# dependencies. dpkg-shlibdeps wants a source package around the files it looks at.
mkdir -p "$stage/debian"
printf 'Source: morvane\n\nPackage: morvane\nArchitecture: any\n' > "$stage/debian/control"
depends="$(cd "$stage" && dpkg-shlibdeps -O \
  debian/morvane/usr/lib/morvane/Morvane.app/bin/morvane \
  debian/morvane/usr/lib/morvane/Morvane.app/bin/morvane-sim \
  debian/morvane/usr/lib/morvane/Morvane.app/lib/webext/*.so | sed -n 's/^shlibs:Depends=//p')"
if [ -z "$depends" ]; then
  echo "package.sh: dpkg-shlibdeps found no dependencies" >&2
  exit 1
fi

# The extension is built with the fortified C library like everything else, but none of its
# calls has a size the compiler can check, so no checked form is ever linked; lintian reads
# that absence as no fortification.
mkdir -p "$pkg/usr/share/lintian/overrides"
if ! nm -D "$pkg/usr/lib/morvane/Morvane.app/lib/webext/libmorvane_webext.so" | grep -q '_chk@'; then
  echo "morvane: hardening-no-fortify-functions [usr/lib/morvane/Morvane.app/lib/webext/libmorvane_webext.so]" \
    > "$pkg/usr/share/lintian/overrides/morvane"
fi
rmdir --ignore-fail-on-non-empty "$pkg/usr/share/lintian/overrides" "$pkg/usr/share/lintian"

(cd "$pkg" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) > "$pkg/DEBIAN/md5sums"
{
  echo "Package: morvane"
  echo "Version: $version"
  echo "Architecture: $arch"
  echo "Maintainer: $maintainer"
  echo "Installed-Size: $(du -sk --exclude=DEBIAN "$pkg" | cut -f1)"
  echo "Depends: $depends"
  # The camera permission and the desktop's colour scheme come through the portals. The
  # GStreamer elements the cameras use are already the web engine's dependencies.
  echo "Recommends: xdg-desktop-portal, xdg-desktop-portal-gtk | xdg-desktop-portal-backend"
  echo "Section: electronics"
  echo "Priority: optional"
  if [ -n "$site" ]; then
    echo "Homepage: $site/craft/arduino/"
  fi
  echo "Description: workshop for Arduino boards"
  echo " Morvane shows its workshop page in one window and gives it what a browser"
  echo " page cannot do: compile and upload sketches with arduino-cli, a serial"
  echo " monitor, the sketches of the Morvane folder in Documents, the USB devices,"
  echo " serial ports and cameras that are plugged in, and photos from a camera."
} > "$pkg/DEBIAN/control"

mkdir -p "$out"
deb="$out/morvane_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
lintian --fail-on error "$deb" >&2
echo "$deb"

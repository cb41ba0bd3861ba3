#!/usr/bin/env bash
# Prints the Debian version of a package built from a source tree:
#   RELEASE+gitYYYYMMDD.HHMMSS.HASH-1
# from the commit the tree is at (its committer date in UTC and its short hash). Every new
# commit on the main line is committed later than the one before, so the versions of its
# builds always increase and a newer package upgrades an older one. A tree that is not a
# git checkout gets the date of SOURCE_DATE_EPOCH (or now) and "src" in place of the hash.
# Usage: scripts/package_version.sh RELEASE [SOURCE_DIR]
set -euo pipefail
release="${1:?release version}"
src="${2:-$(cd "$(dirname "$0")/.." && pwd)}"
if [[ ! "$release" =~ ^[0-9][A-Za-z0-9.~]*$ ]]; then
  echo "package_version.sh: not a Debian upstream version: $release" >&2
  exit 1
fi
if stamp="$(git -C "$src" log -1 --format=%ct HEAD 2>/dev/null)" && [ -n "$stamp" ]; then
  hash="$(git -C "$src" rev-parse --short=10 HEAD)"
else
  stamp="${SOURCE_DATE_EPOCH:-$(date +%s)}"
  hash=src
fi
echo "$release+git$(date -u -d "@$stamp" +%Y%m%d.%H%M%S).$hash-1"

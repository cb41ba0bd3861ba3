#!/usr/bin/env python3
"""Fails when a file under src/ includes a header from a layer above its own.

Layers, highest first: the window layer and process entry (app); the bridge; the
subsystems (tools, monitor, camera, update, doctor, lsp, sim) and the web-process extension
(webext), which stands on the platform layer alone; the platform layer; core. A file may
include headers of its own folder and of folders of a lower rank, never of a higher one,
and never of a different folder of the same rank. Each folder is also a library of its own
that links only the ones below it; this check covers the headers that need no library.
Usage: check_layers.py [SRC_DIR]"""

import pathlib
import re
import sys

RANK = {
    "app": 4,
    "bridge": 3,
    "tools": 2,
    "monitor": 2,
    "camera": 2,
    "update": 2,
    "doctor": 2,
    "lsp": 2,
    "sim": 2,
    # A module of the web process: it shares only header-only parts of the platform layer
    # (the page channel's frame format, the GLib and descriptor owners) with the program.
    "webext": 2,
    "platform": 1,
    "core": 0,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in RANK:
            problems.append(f"{path.relative_to(src)}: folder {folder!r} has no layer")
            continue
        for header in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            target = header.split("/")[0]
            if "/" not in header or target == folder:
                continue
            if target not in RANK:
                problems.append(f"{path.relative_to(src)}: includes {header}, a folder with no layer")
            elif RANK[target] >= RANK[folder]:
                kind = "above" if RANK[target] > RANK[folder] else "beside"
                problems.append(f"{path.relative_to(src)}: includes {header} from a layer {kind} {folder}/")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the layers")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Every example of the libraries that the AVR core ships, through the stand-in tool's
compilation database and clangd as the program runs it: no error diagnostics in any."""

import pathlib
import shutil
import sys
import tempfile

from lspdrive import Clangd, database

CORE = pathlib.Path("/usr/share/arduino/hardware/arduino/avr")


def main():
    if not shutil.which("clangd") or not CORE.is_dir():
        print("SKIP: clangd or the AVR core is not installed")
        return 0
    examples = sorted(p for p in CORE.glob("libraries/*/examples/*") if (p / (p.name + ".ino")).is_file())
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for ex in examples:
            sketch = pathlib.Path(tmp) / ex.name
            shutil.copytree(ex, sketch)
            build = pathlib.Path(tmp) / (ex.name + "-db")
            cpp = database(sketch, build)
            server = Clangd(build)
            try:
                server.initialize(sketch)
                server.open(cpp, cpp.read_text())
                diags = server.diagnostics(cpp)
            finally:
                server.close()
            if diags is None:
                failures.append(f"{ex.parent.parent.name}/{ex.name}: no diagnostics within the time limit")
                continue
            errors = [f"{d['range']['start']['line'] + 1}: {d['message']}" for d in diags if d.get("severity", 1) == 1]
            print(f"{ex.parent.parent.name}/{ex.name}: {len(errors)} error(s)")
            if errors:
                failures.append(f"{ex.parent.parent.name}/{ex.name}: {errors[:3]}")
    for f in failures:
        print("FAIL", f)
    print(f"{len(examples)} examples, {len(failures)} with errors")
    return 1 if failures or not examples else 0


if __name__ == "__main__":
    sys.exit(main())

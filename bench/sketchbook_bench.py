#!/usr/bin/env python3
"""Sketchbook figures in the real program, measured through the self-test script on a
generated work folder. Run under an X display (sketchbook_bench.sh provides one). Prints
medians beside the target and the references measured in the same run."""

import argparse
import json
import pathlib
import statistics
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from run_shell import Run, bench_result  # noqa: E402


def one_run(program, script, sketches):
    run = Run(program, test_js=script)
    work = run.home / "Documents" / "Morvane"
    for i in range(sketches):
        folder = work / f"Sketch{i}"
        folder.mkdir(parents=True)
        (folder / f"Sketch{i}.ino").write_text("void setup() {}\nvoid loop() {}\n")
    run.start().finish(timeout=400)
    r = bench_result(run)
    return r


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--sketches", type=int, default=10000)
    a = p.parse_args()
    program = pathlib.Path(a.build) / "Morvane.app" / "bin" / "morvane"
    script = (ROOT / "bench" / "sketchbook_bench.js").read_text()
    results = [one_run(str(program), script, a.sketches) for _ in range(a.runs)]

    def med(key):
        return statistics.median(r[key] for r in results)

    n = f"{a.sketches:,}"
    rows = [
        (f"sketchbook of {n} opens: ask to list drawn", f"{med('openMs'):.1f} ms", "<= 150 ms",
         f"{med('openMs') / 150:.2f}x"),
        ("  of which the \"sketches\" reply alone", f"{med('replyMs'):.1f} ms", "-", "-"),
        ("reference: older recursive \"ls\" (500 entries)", f"{med('lsMs'):.1f} ms", "-",
         f"{med('openMs') / max(med('lsMs'), 0.01):.2f}x ref"),
        ("reference: a small round trip (\"read\", no file)", f"{med('tripMs'):.1f} ms", "-", "-"),
        ("sketches listed", f"{results[0]['listed']:,}", n, "-"),
        ("search keystroke to drawn", f"{med('searchMs'):.1f} ms", "-", "-"),
    ]
    print(f"Sketchbook benchmark: median of {a.runs} launches, 10 opens each")
    print(f"{'what':52} {'Morvane':14} {'target':12} ratio")
    for row in rows:
        print(f"{row[0]:52} {row[1]:14} {row[2]:12} {row[3]}")


if __name__ == "__main__":
    main()

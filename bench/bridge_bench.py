#!/usr/bin/env python3
"""Bridge round trips and launch time, measured in the real window through the self-test.
Run under an X display (bridge_bench.sh provides one). Prints Morvane's figures beside the
reference figures of a prototype on this kind of machine, and the ratios."""

import argparse
import json
import pathlib
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from run_shell import Run, serve  # noqa: E402


def rss_mb(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return float("nan")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--app", required=True)
    p.add_argument("--runs", type=int, default=3)
    a = p.parse_args()
    pages = ROOT / "tests" / "e2e" / "pages"
    _, local = serve("127.0.0.1", pages)
    script = (ROOT / "bench" / "bridge_bench.js").read_text()
    results = []
    for _ in range(a.runs):
        run = Run(a.app, home_url=local + "/bridge.html", test_js=script).start()
        time.sleep(8)  # loaded and idle, before the self-test starts at 12 s
        rss = rss_mb(run.proc.pid)
        run.finish(timeout=120)
        line = run.stdout.strip()
        if not line.startswith("SELFTEST {"):
            sys.exit(f"benchmark run failed: {line!r}\n{run.stderr}")
        r = json.loads(line[len("SELFTEST "):])
        r["launchMs"] = r["loadFinishedEpochMs"] - run.started * 1000
        r["rssMb"] = rss
        results.append(r)

    def med(key):
        return statistics.median(r[key] for r in results)

    seq_per_s = 1000 / (med("sequential1000Ms") / 1000)
    rows = [
        ("small round trips, sequential", f"{seq_per_s:,.0f}/s", "2,100-3,400/s (target >= 5,000/s)",
         f"{seq_per_s / 2750:.2f}x mid"),
        ("1,000 small in parallel", f"{med('parallel1000Ms'):.1f} ms", "42-80 ms",
         f"{med('parallel1000Ms') / 61:.2f}x mid"),
        ("1 MiB reply round trip", f"{med('reply1MiBMs'):.1f} ms ({1000 / med('reply1MiBMs'):.0f}/s)", "-", "-"),
        ("8 MiB reply round trip", f"{med('reply8MiBMs'):.1f} ms", "300-500 ms (target <= 300 ms)",
         f"{med('reply8MiBMs') / 400:.2f}x mid"),
        ("launch to first load finished", f"{med('launchMs'):.0f} ms", "~1,100 ms to a self-test line (target <= 1,000)",
         f"{med('launchMs') / 1100:.2f}x"),
        ("idle UI-process memory (RSS)", f"{med('rssMb'):.0f} MB", "~250 MB (target <= 150 MB)",
         f"{med('rssMb') / 250:.2f}x"),
    ]
    print(f"Bridge benchmark: median of {a.runs} launches, 5 rounds each")
    print(f"{'what':32} {'Morvane':24} {'prototype reference':48} ratio")
    for row in rows:
        print(f"{row[0]:32} {row[1]:24} {row[2]:48} {row[3]}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Bridge round trips and launch time, measured in the real window through the self-test.
Run under an X display (bridge_bench.sh provides one). Prints Morvane's figures beside the
references measured in the same run (a bare evaluation loop in the same window, the page's
frame gaps while idle) and the targets."""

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
    p.add_argument("--round-trips-only", action="store_true", help="leave out the bursts")
    a = p.parse_args()
    pages = ROOT / "tests" / "e2e" / "pages"
    _, local = serve("127.0.0.1", pages)
    script = (ROOT / "bench" / "bridge_bench.js").read_text()
    if a.round_trips_only:
        script = "const roundTripsOnly = true;\n" + script
    results = []
    for _ in range(a.runs):
        run = Run(a.app, home_url=local + "/bridge.html", test_js=script).start()
        time.sleep(8)  # loaded and idle, before the self-test starts at 12 s
        rss = rss_mb(run.proc.pid)
        run.finish(timeout=400)
        line = run.stdout.strip()
        if not line.startswith("SELFTEST {"):
            sys.exit(f"benchmark run failed: {line!r}\n{run.stderr}")
        r = json.loads(line[len("SELFTEST "):])
        r["launchMs"] = r["loadFinishedEpochMs"] - run.started * 1000
        r["rssMb"] = rss
        results.append(r)

    def med(key):
        return statistics.median(r[key] for r in results)

    def med_in(part, key):
        return statistics.median(r[part][key] for r in results)

    seq, bare = med("sequential1000Ms"), med("bare1000Ms")
    # Each row: what, Morvane's figure, the reference measured in the same run (or "-"), and
    # the ratio or the target. Targets are goals, not measurements.
    rows = [
        ("1,000 small round trips, one after another", f"{seq:.1f} ms", f"{bare:.1f} ms bare evaluation loop",
         f"{med('sequentialRatio'):.2f}x (target <= 1.10x)"),
        ("1,000 small round trips in parallel", f"{med('parallel1000Ms'):.1f} ms", "-", "target <= 40 ms"),
        ("1 MiB reply round trip", f"{med('reply1MiBMs'):.1f} ms", "-", "-"),
        ("8 MiB reply round trip", f"{med('reply8MiBMs'):.1f} ms", "-", "target <= 300 ms"),
        ("launch to first load finished", f"{med('launchMs'):.0f} ms", "-", "-"),
        ("idle UI-process memory (RSS)", f"{med('rssMb'):.0f} MB", "-", "-"),
    ]
    if not a.round_trips_only:
        rows += bursts(results, med, med_in)
    print(f"Bridge benchmark: median of {a.runs} launches, 5 rounds each")
    print(f"{'what':44} {'Morvane':18} {'reference (same run)':34} ratio")
    for row in rows:
        print(f"{row[0]:44} {row[1]:18} {row[2]:34} {row[3]}")


def bursts(results, med, med_in):
    return [
        ("20,000 burst: all answered", f"{med_in('burst20k', 'answeredMs'):,.0f} ms", "-", "-"),
        ("20,000 burst: posting took", f"{med_in('burst20k', 'postMs'):,.0f} ms", "-", "-"),
        ("20,000 burst: longest frame gap", f"{med_in('burst20k', 'longestFrameMs'):.0f} ms",
         f"{med('idleFrameMs'):.0f} ms idle", "target <= 100 ms"),
        ("100,000 burst (1 in 10 info): answered", f"{med_in('burst100k', 'answeredMs'):,.0f} ms", "-",
         "target <= 10 s"),
        ("100,000 burst: posting blocked the page", f"{med_in('burst100k', 'postMs'):,.0f} ms", "-", "-"),
        ("100,000 burst: longest UI main-loop stall", f"{med_in('burst100k', 'longestUiStallMs'):.0f} ms", "-",
         "target <= 100 ms"),
        ("100,000 burst: UI threads after", f"{med_in('burst100k', 'threads'):.0f}", "-", "-"),
        ("100,000 burst: longest frame gap", f"{med_in('burst100k', 'longestFrameMs'):.0f} ms",
         f"{med('idleFrameMs'):.0f} ms idle", "-"),
        ("UI memory idle / after the bursts", f"{med('idleRssMb'):.0f} / {med('afterRssMb'):.0f} MB", "-",
         f"{med('afterRssMb') - med('idleRssMb'):+.0f} MB (target within 20 MB)"),
    ]


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Tool output floods and large searches in the real program (tool_flood_bench.sh gives the
X display). A stand-in tool prints a gigabyte with and without line ends as fast as it can;
the program's and its web process's resident memory are sampled from /proc and compared
with their idle size in the same run."""

import argparse
import json
import pathlib
import shutil
import statistics
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from run_shell import Run, bench_result, descendants  # noqa: E402

FLOOD_TOOL = """#!/bin/sh
bytes=%BYTES%
for a in "$@"; do
    case $a in
    --flood=raw) head -c "$bytes" /dev/zero | tr '\\0' x; exit 0 ;;
    --flood=lines) yes 'Compiling library "Servo" 빌드 중 ........................' | head -c "$bytes"; exit 0 ;;
    --flood=forever) exec sh -c "cat /dev/zero | tr '\\0' x" ;;
    --omit-releases-details)
        if [ -e .bench-no-omit ]; then echo "Error: unknown flag: --omit-releases-details" >&2; exit 1; fi ;;
    esac
done
"%STANDIN%" "$@"
status=$?
# When the tool ended, for the time to the first page of a search.
[ "$1 $2" = "lib search" ] && date +%s%3N > .bench-tool-ended
exit $status
"""


def rss_kb(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return None


def web_process(program_pid):
    for pid in descendants(program_pid):
        try:
            if pathlib.Path(f"/proc/{pid}/comm").read_text().strip().startswith("WebKitWebProces"):
                return pid
        except OSError:
            continue
    return None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--gigabytes", type=float, default=1)
    a = p.parse_args()
    build = pathlib.Path(a.build)
    run = Run(str(build / "Morvane.app" / "bin" / "morvane"), test_js=(ROOT / "bench" / "tool_flood_bench.js").read_text())
    run.env["MRV_TEST_REAL_COMMANDS"] = "1"
    work = run.home / "Documents" / "Morvane"
    (work / "Blink").mkdir(parents=True)
    (work / "Blink" / "Blink.ino").write_text("void setup() {}\nvoid loop() {}\n")
    standin = run.home / "stand-in-arduino-cli"
    shutil.copy(ROOT / "tests" / "fixtures" / "arduino-cli", standin)
    standin.chmod(0o755)
    tool = run.home / ".local" / "bin" / "arduino-cli"
    tool.parent.mkdir(parents=True)
    tool.write_text(FLOOD_TOOL.replace("%BYTES%", str(int(a.gigabytes * 1e9))).replace("%STANDIN%", str(standin)))
    tool.chmod(0o755)

    samples = []  # (phase, program kB, web kB)
    done = threading.Event()

    def sample():
        web = None
        while not done.is_set():
            try:
                phase = (work / "bench-phase").read_text()
            except OSError:
                phase = "start"
            if web is None:
                web = web_process(run.proc.pid)
            samples.append((phase, rss_kb(run.proc.pid), rss_kb(web) if web else None))
            time.sleep(0.05)

    run.start()
    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        run.finish(timeout=900)
    finally:
        done.set()
        sampler.join()
    r = bench_result(run)

    def idle(i):
        values = [s[i] for s in samples if s[0] == "idle" and s[i]]
        return statistics.median(values) if values else 0

    def peak(phase, i):
        values = [s[i] for s in samples if s[0] == phase and s[i]]
        return max(values) if values else 0

    prog_idle, web_idle = idle(1), idle(2)
    print(f"Tool output flood: {a.gigabytes:g} GB per flood, one run, memory sampled every 50 ms")
    print(f"idle: program {prog_idle / 1024:.0f} MB, web process {web_idle / 1024:.0f} MB (resident); "
          f"reference, idle page in the same run: longest frame gap {r['idle']['maxGapMs']:.0f} ms "
          f"{r['idle']['longGaps']}")
    print(f"{'what':28} {'program +MB':>12} {'web +MB':>9} {'max frame gap':>14} {'target':>28}  reply / stop")
    for name, phase in (("flood without line ends", "flood raw"), ("flood of short lines", "flood lines"),
                        ("stop during a flood", "flood stop")):
        f = r[{"flood raw": "flood raw", "flood lines": "flood lines", "flood stop": "stop during flood"}[phase]]
        dp = (peak(phase, 1) - prog_idle) / 1024
        dw = (peak(phase, 2) - web_idle) / 1024
        if "stopped" in f:
            tail = f"stopped {f['stopped']}, reply {f['stopToReplyMs']:.0f} ms after the stop"
        else:
            tail = (f"ok {f['ok']}, tool {f['toolMs']} ms, reply {f['replyChars']} chars; output panel per piece "
                    f"<= {f['appendMaxMs']:.0f} ms, {f['appendTotalMs']:.0f} ms in all")
        print(f"{name:28} {dp:12.0f} {dw:9.0f} {f['maxGapMs']:11.0f} ms {'each <= +200 MB, gap <= 100':>28}  {tail}")
        if f["longGaps"]:
            print(f"{'':28} frame gaps over 100 ms (ms into the run, length): {f['longGaps']}")
    print()
    print(f"{'library search, 5,000':28} {'answer':>10} {'tool':>8} {'first page after tool':>22} {'of it, reply->page':>19} "
          f"{'max gap':>8} {'stall':>8} {'ref: JSON.parse':>16}  target")
    for name in ("search, short answer", "search, whole answer"):
        f = r[name]
        print(f"{name:28} {f['answerBytes'] / 1e6:8.1f} MB {f['toolMs']:6} ms {f['firstPageAfterToolMs']:19.0f} ms "
              f"{f['replyToFirstPageMs']:16.0f} ms {f['maxGapMs']:5.0f} ms {f['stallMs']:5.0f} ms {f['refParseMs']:13.0f} ms  "
              f"<= 300 ms, gap <= 100 ms  ({f['heading']})")
        print(f"{'':28} after the tool ended: reply in the page {f['replyAfterToolMs']:.0f} ms, longest frame gap "
              f"{f['maxGapAfterToolMs']:.0f} ms, longest stall {f['stallAfterToolMs']:.0f} ms")
        if f["longGaps"]:
            print(f"{'':28} frame gaps over 100 ms (ms into the run, length): {f['longGaps']}")
    print("stall: the longest wait of a 5 ms timer in the page, so also the longest stretch without a frame")
    print("first page after tool: from the moment the tool's process ended (stamped by a wrapper) to the first page "
          "drawn with the whole count; tool: the run as the program timed it, spawn and reading included")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Memory of the whole program (its own process and WebKit's web and network processes),
as proportional set size, beside a minimal WebKitGTK window measured in the same run.
Run under an X display (memory_bench.sh provides one).

At open: the workshop with a small sketch open, against the minimal window showing a small
local page; launches alternate and the medians are compared.
Soak (--soak-minutes N): the monitor at 115200 baud with the plotter beside it, a board on
a pseudo-terminal sending plotter lines the whole time; memory is sampled every 30 s and
the growth after the first minute is printed."""

import argparse
import json
import os
import math
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from run_shell import Run, descendants, serve  # noqa: E402
sys.path.insert(0, str(ROOT / "bench"))
from workshop_bench import SMALL_SKETCH, reference_site  # noqa: E402

SETTLE_SECONDS = 8  # after launch: loaded, first frames drawn, idle
BAUD_BYTES = 11_520  # 115200 baud, 10 bits a byte


def pss_kib(pid, fields=("Pss:",)):
    """KiB of the given smaps_rollup fields of `pid`, summed."""
    total = 0
    try:
        for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith(fields):
                total += int(line.split()[1])
    except OSError:
        pass
    return total


# A process's own memory: its anonymous and shared-memory pages. Its share of the pages of
# the libraries it maps (the rest of its Pss) changes whenever another program on the
# machine maps the same libraries or lets them go, tens of MiB on a shared machine.
OWN = ("Pss_Anon:", "Pss_Shmem:")


def kind(pid):
    try:
        cmd = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return "other"
    for name, label in ((b"WebKitWebProcess", "web"), (b"WebKitNetworkProcess", "network")):
        if name in cmd:
            return label
    return "other"


def memory(pid, fields=("Pss:",)):
    """MiB of proportional set size (or of other smaps_rollup `fields`): the program itself,
    its web processes, its network process, and all of them together."""
    parts = {"program": pss_kib(pid, fields) / 1024, "web": 0.0, "network": 0.0, "other": 0.0}
    for p in descendants(pid):
        parts[kind(p)] += pss_kib(p, fields) / 1024
    parts["total"] = sum(parts.values())
    return parts


def minimal_window_open(build, url, compositing=True):
    env = dict(os.environ)
    # The same drawing the program chooses for itself without a graphics device.
    if not any(pathlib.Path("/dev/dri").glob("renderD*")):
        env.setdefault("GSK_RENDERER", "cairo")
        env.setdefault("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1")
    with tempfile.TemporaryDirectory(prefix="mrv-bench-") as home:
        env.update({"HOME": home, "XDG_CACHE_HOME": home + "/cache", "XDG_DATA_HOME": home + "/data",
                    "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + home + "/no-bus"})
        args = [] if compositing else ["--no-compositing"]
        proc = subprocess.Popen([str(build / "morvane_minimal_window"), *args, url], env=env, start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(SETTLE_SECONDS)
            return memory(proc.pid)
        finally:
            os.killpg(proc.pid, 9)
            proc.wait()


def workshop_open(program):
    run = Run(program, test_js="await new Promise((r) => setTimeout(r, 1000)); return 'done';")
    work = run.home / "Documents" / "Morvane"
    (work / "Small").mkdir(parents=True)
    (work / "Small" / "Small.ino").write_text(SMALL_SKETCH)
    run.cmd.append(str(work / "Small" / "Small.ino"))
    run.start()
    try:
        time.sleep(SETTLE_SECONDS)
        return memory(run.proc.pid)
    finally:
        run.finish(timeout=60)


def plot_line(n):
    t = n / 50
    return ",".join(f"{c}:{math.sin(t + i):.3f}" for i, c in enumerate("abcd")) + "\r\n"


def soak(program, minutes):
    from serial_board import Board  # noqa: E402
    board = Board()
    script = (ROOT / "bench" / "memory_soak.js").read_text().replace("%PORT%", board.path)
    run = Run(program, test_js=script)
    run.env["MRV_TEST_REAL_COMMANDS"] = "1"
    work = run.home / "Documents" / "Morvane"
    (work / "Bench").mkdir(parents=True)
    (work / "Bench" / "Bench.ino").write_text("void setup() {}\nvoid loop() {}\n")
    (work / "Bench" / "sketch.yaml").write_text(f"default_fqbn: arduino:avr:uno\ndefault_port: {board.path}\n")
    (work / ".stand-in-cores").write_text("arduino:avr\n")
    tool = run.home / ".local" / "bin" / "arduino-cli"
    tool.parent.mkdir(parents=True)
    shutil.copy(ROOT / "tests" / "fixtures" / "arduino-cli", tool)
    tool.chmod(0o755)
    samples = []
    stop = threading.Event()

    def board_side():
        while not stop.is_set() and not (work / "bench-go").exists():
            time.sleep(0.05)
        start = time.monotonic()
        streamer = threading.Thread(target=board.stream, args=(BAUD_BYTES, minutes * 60, plot_line, stop))
        streamer.start()
        def sample():
            m = memory(run.proc.pid)
            own = memory(run.proc.pid, OWN)
            m["own"] = own["total"]
            m["web own"] = own["web"]
            samples.append((time.monotonic() - start, m))

        while not stop.is_set() and time.monotonic() - start < minutes * 60:
            sample()
            stop.wait(30)
        sample()
        streamer.join()
        (work / "bench-stop").write_text("")

    side = threading.Thread(target=board_side)
    side.start()
    try:
        run.start().finish(timeout=minutes * 60 + 180)
    finally:
        stop.set()
        side.join()
        board.close()
    line = run.stdout.strip()
    if not line.startswith("SELFTEST {") or "error" in json.loads(line[len("SELFTEST "):]):
        sys.exit(f"soak run failed: {line!r}\n{run.stderr[-2000:]}")
    return samples, json.loads(line[len("SELFTEST "):])


def print_open(ours, refs, flat):
    def med(rows, key):
        return statistics.median(r[key] for r in rows)

    print(f"Memory at open (proportional set size, MiB): median of {len(ours)} alternating launches")
    print(f"{'part':12} {'Morvane':>10} {'minimal window':>16} {'ratio':>8} {'same, no compositing':>22} {'ratio':>8}")
    for key in ("program", "web", "network", "total"):
        m, r, f = med(ours, key), med(refs, key), med(flat, key)
        print(f"{key:12} {m:10.1f} {r:16.1f} {m / max(r, 0.1):8.2f}x {f:22.1f} {m / max(f, 0.1):8.2f}x")
    print("target: total within 1.10x of the minimal window")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--soak-minutes", type=float, default=0)
    a = p.parse_args()
    build = pathlib.Path(a.build)
    program = str(build / "Morvane.app" / "bin" / "morvane")
    ours, refs, flat = [], [], []
    if a.runs > 0:
        with tempfile.TemporaryDirectory(prefix="mrv-ref-") as site:
            _, local = serve("127.0.0.1", reference_site(build, pathlib.Path(site)))
            # The reference shows the same small sketch in a bare editor page.
            for _ in range(a.runs):
                refs.append(minimal_window_open(build, local + "/codemirror_ref.html?small"))
                ours.append(workshop_open(program))
                # Without a graphics device the program draws its page without compositing:
                # the same window drawn the same way shows what that choice alone saves.
                flat.append(minimal_window_open(build, local + "/codemirror_ref.html?small", compositing=False))
        print_open(ours, refs, flat)
    if a.soak_minutes > 0:
        samples, page = soak(program, a.soak_minutes)
        print(f"\nSoak: monitor at 115200 baud with the plotter, {a.soak_minutes:g} min (MiB); the chart drew"
              f" {page.get('plotFramesPerSecond', 0):.0f} frames a second, the monitor kept {page.get('lines')} lines")
        # "other": the code helper, the simulator and the sandbox's small processes.
        # "own": the anonymous and shared memory of all of them, without their shares of
        # the libraries' pages, which move with whatever else the machine runs.
        print(f"{'at':>8} {'program':>9} {'web':>9} {'network':>9} {'other':>9} {'total':>9} {'own':>9} {'web own':>9}")
        for t, m in samples:
            print(f"{t:7.0f}s {m['program']:9.1f} {m['web']:9.1f} {m['network']:9.1f} {m['other']:9.1f} {m['total']:9.1f}"
                  f" {m['own']:9.1f} {m['web own']:9.1f}")
        after_minute = [m for t, m in samples if t >= 60] or [samples[-1][1]]
        # The highest after the first minute: the page's collector lets garbage pile up
        # between its runs, and the last sample may fall just after one.
        first_t = next(t for t, m in samples if m is after_minute[0])
        minutes_after = max((samples[-1][0] - first_t) / 60, 1 / 60)
        for key, what in (("total", "proportional set size"), ("own", "own memory"),
                          ("web own", "the web process's own memory")):
            growth = samples[-1][1][key] - after_minute[0][key]
            peak = max(m[key] for m in after_minute) - after_minute[0][key]
            print(f"{what}: growth from the first minute to the end {growth:+.1f} MiB (highest {peak:+.1f},"
                  f" {growth / minutes_after:+.1f} a minute); target <= 20 MiB")


if __name__ == "__main__":
    main()

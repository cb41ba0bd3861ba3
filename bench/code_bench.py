#!/usr/bin/env python3
"""Code help figures: the program in the real window (keystroke to completion list shown,
keystroke to its error mark, opening a sketch to its first diagnostics, frames while the
server works, the server's memory) beside clangd driven directly on the same files. Run
under an X display (code_bench.sh provides one)."""

import argparse
import datetime
import json
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "tests" / "lsp"))
from run_shell import Run, bench_result  # noqa: E402
from lspdrive import Clangd, database  # noqa: E402
from workshop_bench import big_sketch  # noqa: E402

SMALL = "void setup() {\n  Serial.begin(9600);\n}\n\nvoid loop() {\n}\n"


def pct(xs, p):
    s = sorted(xs)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))] if s else float("nan")


def rss_of_children(pid, name="clangd"):
    found = subprocess.run(["pgrep", "-P", str(pid), name], capture_output=True, text=True)
    total = 0.0
    for p in found.stdout.split():
        try:
            for line in pathlib.Path(f"/proc/{p}/status").read_text().splitlines():
                if line.startswith("VmRSS:"):
                    total = max(total, int(line.split()[1]) / 1024)
        except OSError:
            pass
    return total


def in_window(program, trace=None):
    js = (ROOT / "bench" / "code_bench.js").read_text()
    if trace:
        js = "const MRV_TRACE = true;\n" + js
    run = Run(str(program), test_js=js)
    if trace:
        run.env["MRV_LSP_TRACE"] = str(trace)
    work = run.home / "Documents" / "Morvane"
    for name, text in (("Small", SMALL), ("Big", big_sketch(5000)), ("Other", SMALL)):
        (work / name).mkdir(parents=True)
        (work / name / f"{name}.ino").write_text(text)
        (work / name / "sketch.yaml").write_text("default_fqbn: arduino:avr:uno\n")
    (work / ".stand-in-cores").write_text("arduino:avr\n")
    tool = run.home / ".local" / "bin" / "arduino-cli"
    tool.parent.mkdir(parents=True)
    shutil.copy(ROOT / "tests" / "fixtures" / "arduino-cli", tool)
    tool.chmod(0o755)
    run.start()
    peak = [0.0]
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            peak[0] = max(peak[0], rss_of_children(run.proc.pid))
            time.sleep(0.2)
    t = threading.Thread(target=sample)
    t.start()
    try:
        run.finish(timeout=300)
    finally:
        stop.set()
        t.join()
    r = bench_result(run)
    r["rssMb"] = peak[0]
    return r


def direct(text, trials, rhythm=()):
    """clangd on the same sketch, driven over its pipes: the reference. `rhythm` gives, per
    trial, when the window took the line away again (ms after the keystroke), so the server
    sees the same sequence in time as in the window; without it, at once."""
    with tempfile.TemporaryDirectory() as tmp:
        sketch = pathlib.Path(tmp) / "S"
        sketch.mkdir()
        (sketch / "S.ino").write_text(text)
        build = pathlib.Path(tmp) / "db"
        t = time.monotonic()
        cpp = database(sketch, build)
        db_ms = (time.monotonic() - t) * 1000
        base = cpp.read_text()
        lines = base.split("\n")
        at = next(i for i, l in enumerate(lines) if l.startswith("void setup()")) + 1
        server = Clangd(build)
        try:
            server.initialize(sketch)
            t = time.monotonic()
            server.open(cpp, base)
            server.diagnostics(cpp)
            open_ms = (time.monotonic() - t) * 1000
            version = 1
            completion = []
            for i in range(trials):
                version += 1
                edited = "\n".join(lines[:at] + ["  Serial."] + lines[at:])
                t = time.monotonic()
                server.change(cpp, edited, version)
                rid = server.request("textDocument/completion", {
                    "textDocument": {"uri": "file://" + str(cpp)}, "position": {"line": at, "character": 9}})
                server.wait(lambda m: m.get("id") == rid)
                completion.append((time.monotonic() - t) * 1000)
                if i < len(rhythm):
                    time.sleep(max(0.0, t + rhythm[i] / 1000 - time.monotonic()))
                version += 1
                server.change(cpp, base, version)
                if i < len(rhythm):
                    time.sleep(0.15)  # as the window waits before the next keystroke
            errors = []
            for i in range(max(5, trials // 4)):
                version += 1
                edited = "\n".join(lines[:at] + [f"  undefinedThing{i}();"] + lines[at:])
                t = time.monotonic()
                server.change(cpp, edited, version)
                while True:
                    d = server.diagnostics(cpp, version=version)
                    if d is None or any(x.get("severity") == 1 for x in d):
                        break
                errors.append((time.monotonic() - t) * 1000)
                version += 1
                server.change(cpp, base, version)
                server.diagnostics(cpp, version=version)
            rss = server.rss_mb()
        finally:
            server.close()
    return {"db": db_ms, "open": open_ms, "completion": completion, "error": errors, "rss": rss}


RPC_ID = re.compile(r'"id":\s*(\d+)')
SERVER_TIME = re.compile(r"^[EIV]\[(\d\d):(\d\d):(\d\d)\.(\d{3})\] ")
SERVER_LINE = re.compile(r"^[EIV]\[(\d\d):(\d\d):(\d\d)\.(\d{3})\] (<--|-->) (?:reply:)?textDocument/completion\((\d+)\)")


def traced_steps(page, trace):
    """Each completion's steps, in ms after its keystroke: the page's (from the script), the
    program's (from its trace file) and the server's own (from its log, to the millisecond)."""
    native = []
    for line in pathlib.Path(trace).read_text().splitlines():
        us, step, text = (line.split(" ", 2) + [""])[:3]
        native.append((int(us) / 1000, step, text))
    day = datetime.datetime.fromtimestamp(native[0][0] / 1000) if native else datetime.datetime.now()
    server = []
    log = pathlib.Path(str(trace) + ".server")
    for line in (log.read_text(errors="replace").splitlines() if log.exists() else []):
        m = SERVER_TIME.match(line)
        if not m:
            continue
        h, mi, sec, ms = m.groups()
        at = day.replace(hour=int(h), minute=int(mi), second=int(sec), microsecond=int(ms) * 1000).timestamp() * 1000
        m = SERVER_LINE.match(line)
        if m:
            server.append((at, "server-got" if m.group(5) == "<--" else "server-answered", m.group(6)))
    trials = []
    for i, (t, step, _) in enumerate(page):
        if step != "key":
            continue
        end = next((u for u, s, _ in page[i + 1:] if s == "key"), float("inf"))
        steps = {}
        rid = None
        for u, s, text in page[i + 1:]:
            if u >= end:
                break
            if s == "page-sent" and "textDocument/completion" in text and rid is None:
                rid = RPC_ID.search(text).group(1)
                steps["completion sent"] = u
            elif s == "page-sent" and "didChange" in text:
                steps.setdefault("change sent", u)
            elif s == "page-got" and rid and RPC_ID.search(text) and RPC_ID.search(text).group(1) == rid:
                steps.setdefault("answer in page", u)
            elif s in ("key-handled", "source-asked", "source-answered", "shown", "editor-changed", "editor-changed-done", "code-edited"):
                steps.setdefault(s, u)
        for u, s, text in native:
            if t <= u < end and rid:
                m = RPC_ID.search(text)
                if s == "queued" and m and m.group(1) == rid:
                    steps.setdefault("completion queued (native)", u)
                elif s == "wrote" and "completion queued (native)" in steps:
                    steps.setdefault("completion written (native)", u)
                elif s == "read" and m and m.group(1) == rid:
                    steps.setdefault("answer read (native)", u)
        for u, s, r in server:
            if r == rid and t - 1 <= u < end:
                steps.setdefault(s, u)
        trials.append({k: v - t for k, v in steps.items()})
    return trials


def print_steps(label, trials):
    order = ["editor-changed", "editor-changed-done", "code-edited", "key-handled", "change sent", "completion sent", "completion queued (native)", "completion written (native)",
             "server-got", "server-answered", "answer read (native)", "answer in page", "source-asked",
             "source-answered", "shown"]
    print(f"{label}: steps after the keystroke (ms; median, p95 of {len(trials)})")
    for k in order:
        xs = [tr[k] for tr in trials if k in tr]
        if xs:
            print(f"  {k:34} {statistics.median(xs):7.1f} {pct(xs, 95):7.1f}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--trace", help="a file for the program's message trace; prints each completion's steps")
    a = p.parse_args()
    if not shutil.which("clangd"):
        sys.exit("clangd is not installed (sudo apt install clangd)")
    if a.trace:
        for f in (pathlib.Path(a.trace), pathlib.Path(a.trace + ".server"), pathlib.Path(a.trace + ".page")):
            f.unlink(missing_ok=True)
    w = in_window(pathlib.Path(a.build) / "Morvane.app" / "bin" / "morvane", a.trace)
    if a.trace:
        pathlib.Path(a.trace + ".page").write_text(json.dumps(w["trace"]))
        trials = traced_steps(w["trace"], a.trace)
        small = len(w["small"]["completion"])
        print_steps("5-line sketch", trials[:small])
        print_steps("5,000-line sketch", trials[small:])
    refs = {"small": direct(SMALL, 40, w["small"]["completion"]), "big": direct(big_sketch(5000), 20, w["big"]["completion"])}
    print(f"Code help benchmark ({w['server']}); reference: clangd driven directly on the same sketch,")
    print("the same edits and questions at the same moments as in the window")
    print(f"{'what':52} {'Morvane':>18} {'clangd direct':>18} {'target':>22}")

    def row(what, mine, ref, target):
        print(f"{what:52} {mine:>18} {ref:>18} {target:>22}")
    for key, label in (("small", "5-line sketch"), ("big", "5,000-line sketch")):
        m, r = w[key], refs[key]
        row(f"{label}: keystroke -> completion shown, median",
            f"{statistics.median(m['completion']):.1f} ms", f"{statistics.median(r['completion']):.1f} ms", "<= 50 ms")
        row(f"{label}: keystroke -> completion shown, p95",
            f"{pct(m['completion'], 95):.1f} ms", f"{pct(r['completion'], 95):.1f} ms", "<= 100 ms")
        row(f"{label}: of which the server's answer, median",
            f"{statistics.median(m['answer']):.1f} ms", f"{statistics.median(r['completion']):.1f} ms", "-")
        row(f"{label}: of which the server's answer, p95",
            f"{pct(m['answer'], 95):.1f} ms", f"{pct(r['completion'], 95):.1f} ms", "-")
        row(f"{label}: keystroke -> error mark, median",
            f"{statistics.median(m['error']):.0f} ms", f"{statistics.median(r['error']):.0f} ms", "<= 500 ms")
        row(f"{label}: open -> first diagnostics (cold, warm)",
            f"{m['open'][0]:.0f}, {m['open'][1]:.0f} ms", f"{r['db'] + r['open']:.0f} ms", "<= 1,500 ms warm")
        row(f"{label}: longest frame while typing",
            f"{m['frameMax']:.1f} ms", "-", "<= 16 ms")
        row(f"{label}: frames over 16 ms while typing", f"{m['framesOver16']} of {m['frames']}", "-", "0")
    row("clangd memory (peak RSS)", f"{w['rssMb']:.0f} MB", f"{max(refs['small']['rss'], refs['big']['rss']):.0f} MB",
        "<= 150 MB")
    row("reference: database step alone", "-", f"{refs['small']['db']:.0f} ms", "-")


if __name__ == "__main__":
    main()

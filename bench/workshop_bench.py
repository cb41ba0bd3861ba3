#!/usr/bin/env python3
"""Workshop figures as a user meets them, in the real program, each beside its reference
measured in the same run. Run under an X display (workshop_bench.sh provides one).

- Launch: from starting the program to the first typed key shown in the editor (a click
  into the editor and a key, with xdotool, again and again from the moment the window
  appears); the reference is a bare CodeMirror page in the same kind of window, typed into
  the same way.
- Typing: real keys in the 5,000-line sketch, from each key's event to the end of the frame
  that shows it, and to the end of the page's own work on it, against the same in the bare
  CodeMirror page holding the same text; the keys must all have landed in the editor.
- Build: the session's first build through the real tool runner (a stand-in tool printing
  about 1 MB/s of warnings), gaps between frames from requestAnimationFrame timestamps when
  the build starts, while output streams and when it ends; the reference is the same page's
  frame gaps while idle, just before.
Launches alternate between the workshop and the reference."""

import argparse
import gzip
import json
import os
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
from run_shell import Run, bench_result, serve  # noqa: E402

KEYS_TYPED = "  digitalWrite(LED_BUILTIN, HIGH);"  # repeated to 150 keys, no key that moves focus
KEY_COUNT = 150
SMALL_SKETCH = "void setup() {\n}\n\nvoid loop() {\n}\n"


def big_sketch(lines):
    out = ["// 5,000줄 스케치", "#include <Arduino.h>", ""]
    n = 0
    while len(out) < lines - 8:
        out += [f"int value{n} = {n};", f"void step{n}() {{", f"  value{n} = analogRead(A0) + {n}; // 값 {n}",
                f"  if (value{n} > 512) digitalWrite(LED_BUILTIN, HIGH);", "}", ""]
        n += 1
    out += ["void setup() {", "  Serial.begin(115200);", "}", "", "void loop() {", "  step0();", "}"]
    return "\n".join(out[:lines]) + "\n"


def reference_site(build, folder):
    """Writes the bare CodeMirror page, bundled from the workshop's own packages, into
    `folder`, with the 5,000-line sketch beside it."""
    modules = build / "web" / "node_modules"
    esbuild = modules / "esbuild" / "bin" / "esbuild"
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run([str(esbuild), str(ROOT / "bench" / "codemirror_ref.ts"), "--bundle", "--format=esm",
                    "--minify", "--log-level=warning", f"--outfile={folder / 'codemirror_ref.js'}"],
                   check=True, env={**os.environ, "NODE_PATH": str(modules)})
    shutil.copy(ROOT / "bench" / "codemirror_ref.html", folder / "codemirror_ref.html")
    (folder / "big.ino").write_text(big_sketch(5000))
    (folder / "small.ino").write_text(SMALL_SKETCH)
    return folder


def bundle_sizes(page):
    rows = []
    total_raw = total_gz = 0
    for f in sorted(page.iterdir()):
        data = f.read_bytes()
        gz = len(gzip.compress(data, 9))
        rows.append((f.name, len(data), gz))
        total_raw += len(data)
        total_gz += gz
    return rows, total_raw, total_gz


def drive_keys(run, work, stop):
    """Types 'x' from the moment the window shows until the page has had time to mark the
    first one, then the timed keys once the page asks for them."""
    found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(run.proc.pid)],
                           capture_output=True, text=True, timeout=60)
    windows = found.stdout.split()
    if not windows:
        return
    subprocess.run(["xdotool", "windowfocus", "--sync", windows[0]], timeout=30, check=False)
    until = run.started + 40
    # As a person would: click into the editor (the middle of the window in both pages,
    # below the workshop's toolbar; without a window manager the window sits at the
    # screen's corner) and type.
    while time.time() < until and not stop.is_set() and not (work / "bench-launch-seen").exists():
        subprocess.run(["xdotool", "mousemove", "650", "300", "click", "1", "key", "x"],
                       timeout=30, check=False)
        time.sleep(0.03)
    while not stop.is_set() and not (work / "bench-type-go").exists():
        time.sleep(0.05)
    if stop.is_set():
        return
    subprocess.run(["xdotool", "type", "--delay", "60", typed_keys()], timeout=300, check=False)


def typed_keys():
    return (KEYS_TYPED * (KEY_COUNT // len(KEYS_TYPED) + 1))[:KEY_COUNT]


def check_typed(name, r):
    """Times of keys that went anywhere but the editor's line would flatter the page: the
    line the keys were typed at must hold exactly them."""
    want = big_sketch(5000).split("\n")[2499] + typed_keys()
    if r.get("typedLine") != want:
        sys.exit(f"{name}: the typed keys did not all land in the editor: {r.get('typedLine')!r}, wanted {want!r}")


def launch(run, work):
    stop = threading.Event()
    typist = threading.Thread(target=drive_keys, args=(run, work, stop))
    run.start()
    typist.start()
    try:
        run.finish(timeout=900)
    finally:
        stop.set()
        typist.join()
    r = bench_result(run)
    r["launchMs"] = r["keyShownEpochMs"] - run.started * 1000 if r["keyShownEpochMs"] else float("nan")
    return r


def workshop_run(program, script):
    run = Run(program, test_js=script)
    work = run.home / "Documents" / "Morvane"
    (work / "Big").mkdir(parents=True)
    (work / "Big" / "Big.ino").write_text(big_sketch(5000))
    (work / "Big" / "sketch.yaml").write_text("default_fqbn: arduino:avr:uno\n")
    (work / "Small").mkdir()
    (work / "Small" / "Small.ino").write_text(SMALL_SKETCH)
    (work / ".stand-in-cores").write_text("arduino:avr\n")
    tools = run.home / ".local" / "bin"
    tools.mkdir(parents=True)
    shutil.copy(ROOT / "tests" / "fixtures" / "arduino-cli", tools / "arduino-cli-stand-in")
    shutil.copy(ROOT / "bench" / "stand_in_build", tools / "arduino-cli")
    for f in tools.iterdir():
        f.chmod(0o755)
    run.cmd.append(str(work / "Small" / "Small.ino"))
    return launch(run, work)


def reference_run(app, url, script):
    run = Run(app, home_url=url, test_js=script)
    work = run.home / "Documents" / "Morvane"
    work.mkdir(parents=True)
    return launch(run, work)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--runs", type=int, default=3)
    a = p.parse_args()
    build = pathlib.Path(a.build)
    program = str(build / "Morvane.app" / "bin" / "morvane")
    keys = (ROOT / "bench" / "type_keys.js").read_text()
    script = (ROOT / "bench" / "workshop_bench.js").read_text().replace("%KEYS%", keys)
    ref_script = (ROOT / "bench" / "codemirror_ref_test.js").read_text().replace("%KEYS%", keys)
    with tempfile.TemporaryDirectory(prefix="mrv-ref-") as site:
        _, local = serve("127.0.0.1", reference_site(build, pathlib.Path(site)))
        results, refs = [], []
        for _ in range(a.runs):
            results.append(workshop_run(program, script))
            refs.append(reference_run(str(build / "tests" / "morvane_shell_test_app"),
                                      local + "/codemirror_ref.html", ref_script))

    def med(rows, key):
        return statistics.median(r[key] for r in rows)

    def med_of(rows, key, fn):
        return statistics.median(fn(r[key]) for r in rows)

    def p(xs, q):
        s = sorted(xs)
        return s[min(len(s) - 1, int(q * len(s)))]

    for name, rows_ in (("workshop", results), ("reference", refs)):
        for r in rows_:
            check_typed(name, r)
            print(name, json.dumps({k: v for k, v in r.items() if not isinstance(v, list)}), file=sys.stderr)
    key_med = med_of(results, "keyToFrameMs", statistics.median)
    ref_key_med = med_of(refs, "keyToFrameMs", statistics.median)
    key_p95 = med_of(results, "keyToFrameMs", lambda xs: p(xs, 0.95))
    ref_key_p95 = med_of(refs, "keyToFrameMs", lambda xs: p(xs, 0.95))
    key_max = med_of(results, "keyToFrameMs", max)
    ref_key_max = med_of(refs, "keyToFrameMs", max)
    handled_med = med_of(results, "keyHandledMs", statistics.median)
    ref_handled_med = med_of(refs, "keyHandledMs", statistics.median)
    idle_max = med(results, "idleGapMaxMs")
    rows = [
        ("launch to a typed key shown", f"{med(results, 'launchMs'):.0f} ms", f"{med(refs, 'launchMs'):.0f} ms",
         f"{med(results, 'launchMs') / med(refs, 'launchMs'):.2f}x"),
        ("key to drawn frame, 5,000 lines, median", f"{key_med:.1f} ms", f"{ref_key_med:.1f} ms",
         f"{key_med / ref_key_med:.2f}x (target <= 1.3x)"),
        ("key to drawn frame, 5,000 lines, p95", f"{key_p95:.1f} ms", f"{ref_key_p95:.1f} ms",
         f"{key_p95 / ref_key_p95:.2f}x"),
        ("key to drawn frame, 5,000 lines, longest", f"{key_max:.1f} ms", f"{ref_key_max:.1f} ms",
         f"{key_max / ref_key_max:.2f}x"),
        ("key handled (event to the page's work done)", f"{handled_med:.1f} ms", f"{ref_handled_med:.1f} ms",
         f"{handled_med / ref_handled_med:.2f}x"),
        ("first build: longest frame gap at start", f"{med(results, 'buildStartGapMaxMs'):.0f} ms",
         f"{idle_max:.0f} ms idle", "target <= 50 ms"),
        ("first build: longest frame gap, output", f"{med(results, 'buildOutputGapMaxMs'):.0f} ms",
         f"{idle_max:.0f} ms idle", "target <= 50 ms"),
        ("first build: longest frame gap at end", f"{med(results, 'buildEndGapMaxMs'):.0f} ms",
         f"{idle_max:.0f} ms idle", "target <= 50 ms"),
        ("first build: median frame gap", f"{med(results, 'buildGapMedianMs'):.1f} ms",
         f"{med(results, 'idleGapMedianMs'):.1f} ms idle", "-"),
        ("first build: click to first output, to end", f"{med(results, 'firstOutputMs'):.0f} / "
         f"{med(results, 'buildMs'):.0f} ms", "-", f"{results[0]['outputChars']:,} chars shown, "
         f"ok {results[0]['buildOk']}"),
    ]
    files, raw, gz = bundle_sizes(build / "Morvane.app" / "Resources" / "page")
    print(f"Workshop benchmark: median of {a.runs} alternating launches of each")
    print(f"{'what':44} {'Morvane':20} {'reference (same run)':22} ratio")
    for row in rows:
        print(f"{row[0]:44} {row[1]:20} {row[2]:22} {row[3]}")
    print("page bundle (minified; gzip -9):")
    for name, size, z in files:
        print(f"  {name:20} {size / 1024:8.1f} KiB  {z / 1024:8.1f} KiB")
    print(f"  {'total':20} {raw / 1024:8.1f} KiB  {gz / 1024:8.1f} KiB")


if __name__ == "__main__":
    main()

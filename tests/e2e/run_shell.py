#!/usr/bin/env python3
"""End-to-end checks of the desktop shell: starts the program in a real window (the
caller provides the X display, e.g. xvfb-run) against pages served by real HTTP servers
on 127.0.0.1 (and 127.0.0.2 for a foreign host), and checks what it prints and does."""

import argparse
import functools
import http.server
import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent
SELFTEST_DELAY = 12


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def descendants(pid):
    """The pids of every process below `pid` (children, their children, ...), from /proc."""
    children = {}
    for d in pathlib.Path("/proc").iterdir():
        if not d.name.isdigit():
            continue
        try:
            ppid = int((d / "stat").read_text().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(d.name))
    found, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            found.append(c)
            todo.append(c)
    return found


def serve(host, root):
    server = http.server.ThreadingHTTPServer((host, 0), functools.partial(QuietHandler, directory=str(root)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://{host}:{server.server_address[1]}"


class Run:
    """One start of the program with its own home folder and record file."""

    def __init__(self, program, home_url=None, test_js=None, args=("--selftest",)):
        self.tmp = tempfile.TemporaryDirectory(prefix="mrv-e2e-")
        self.home = pathlib.Path(self.tmp.name)
        self.record = self.home / "record.txt"
        self.env = dict(os.environ)
        for k in ("MRV_HOME", "MRV_TEST_JS", "XDG_DOCUMENTS_DIR"):
            self.env.pop(k, None)
        self.env.update({
            "HOME": str(self.home),
            "XDG_STATE_HOME": str(self.home / "state"),
            "XDG_CONFIG_HOME": str(self.home / "config"),
            "XDG_CACHE_HOME": str(self.home / "cache"),
            "XDG_DATA_HOME": str(self.home / "data"),
            "MRV_TEST_RECORD": str(self.record),
            # No session bus: nothing may start one for the test (it would outlive it).
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + str(self.home / "no-bus"),
        })
        if home_url is not None:
            self.env["MRV_HOME"] = home_url
        if test_js is not None:
            self.env["MRV_TEST_JS"] = test_js
        self.cmd = [program, *args]
        self.cwd = None

    def start(self):
        self.started = time.time()
        self.proc = subprocess.Popen(self.cmd, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     start_new_session=True, cwd=self.cwd)
        return self

    def finish(self, timeout):
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            out, err = self.proc.communicate()
            raise AssertionError(f"program still running after {timeout} s; stderr:\n{err.decode(errors='replace')}")
        self.elapsed = time.time() - self.started
        self.stdout = out.decode("utf-8", errors="replace")
        self.stderr = err.decode("utf-8", errors="replace")
        return self

    def recorded(self):
        return self.record.read_text().splitlines() if self.record.exists() else []

    def children(self):
        """Processes whose parent is the program."""
        found = []
        for d in pathlib.Path("/proc").iterdir():
            if not d.name.isdigit():
                continue
            try:
                stat = (d / "stat").read_text()
            except OSError:
                continue
            ppid = int(stat.rsplit(")", 1)[1].split()[1])
            if ppid == self.proc.pid:
                found.append(int(d.name))
        return found


def alive(pids):
    out = []
    for pid in pids:
        try:
            state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state != "Z":
            out.append(pid)
    return out


def selftest_line(run, failures):
    lines = run.stdout.splitlines()
    if run.proc.returncode != 0:
        failures.append(f"exit status {run.proc.returncode}")
    if len(lines) != 1 or not lines[0].startswith("SELFTEST "):
        failures.append(f"expected one SELFTEST line, got {run.stdout!r}; stderr:\n{run.stderr}")
        return None
    return lines[0]


def bench_result(run):
    """A benchmark run's figures: the JSON of its one SELFTEST line. A run or page script that
    failed ends the benchmark with the reason, since no figure of it would mean anything."""
    line = run.stdout.strip()
    if not line.startswith("SELFTEST {"):
        sys.exit(f"benchmark run failed: {line!r}\n{run.stderr[-2000:]}")
    r = json.loads(line[len("SELFTEST "):])
    if "error" in r:
        sys.exit(f"benchmark script failed: {r['error']}")
    return r


def info(bundle):
    data = json.loads((pathlib.Path(bundle) / "Info.json").read_text())
    return data["CFBundleShortVersionString"], int(data["CFBundleVersion"])


def scenario_bridge(a, failures):
    pages = HERE / "pages"
    _, local = serve("127.0.0.1", pages)
    _, foreign = serve("127.0.0.2", pages)
    ver, build = info(a.bundle)
    script = (HERE / "bridge_checks.js").read_text()
    run = Run(a.app, home_url=local + "/bridge.html", test_js=None)
    work = str(run.home / "Documents" / "Morvane")
    script = (script.replace("%FOREIGN%", foreign).replace("%VER%", ver).replace("%BUILD%", str(build))
              .replace("%WORK%", work))
    run.env["MRV_TEST_JS"] = script
    run.start().finish(timeout=SELFTEST_DELAY + 45)
    line = selftest_line(run, failures)
    if line is None:
        return
    try:
        checks = json.loads(line[len("SELFTEST "):])
    except ValueError:
        failures.append(f"not a JSON report: {line}")
        return
    for name, value in checks.items():
        if value is not True:
            failures.append(f"{name}: {json.dumps(value, ensure_ascii=False)}")
    if len(checks) < 30:
        failures.append(f"the check script stopped early: {sorted(checks)}")
    if not pathlib.Path(work).is_dir():
        failures.append("the work folder was not created")
    lone = pathlib.Path(work) / "lone.txt"
    if not lone.is_file() or lone.read_text(encoding="utf-8") != "a\ufffdb\U0001F600":
        failures.append(f"lone surrogates not written as U+FFFD: {lone.read_bytes() if lone.is_file() else None}")
    record = run.recorded()
    expected = ["open https://example.invalid/docs?a=1", "open " + pathlib.Path(work).as_uri(), "camera-prefs",
                "update shown"]
    if record != expected:
        failures.append(f"desktop requests {record}, expected {expected}")


def scenario_kept(a, failures):
    """Bridge functions kept across a change of document: outside frames get nothing
    written and no answer; in-app frames still do."""
    pages = HERE / "pages"
    _, local = serve("127.0.0.1", pages)
    _, foreign = serve("127.0.0.2", pages)
    run = Run(a.app, home_url=local + "/bridge.html")
    work = run.home / "Documents" / "Morvane"
    run.env["MRV_TEST_JS"] = (HERE / "keep_checks.js").read_text().replace("%FOREIGN%", foreign).replace(
        "%WORK%", str(work))
    run.start().finish(timeout=SELFTEST_DELAY + 60)
    line = selftest_line(run, failures)
    if line is not None:
        checks = json.loads(line[len("SELFTEST "):])
        for name, value in checks.items():
            if value is not True:
                failures.append(f"{name}: {json.dumps(value, ensure_ascii=False)}")
        if len(checks) < 14:
            failures.append(f"the check script stopped early: {sorted(checks)}")
    written = sorted(str(p.relative_to(work)) for p in work.rglob("*")) if work.is_dir() else []
    expected = ["legit-back.txt", "legit-blank.txt", "legit-moved.txt"]
    if written != expected:
        failures.append(f"work folder holds {written}, expected {expected}")


def scenario_navigation(a, failures):
    pages = HERE / "pages"
    _, local = serve("127.0.0.1", pages)
    _, foreign = serve("127.0.0.2", pages)
    script = (HERE / "nav_checks.js").read_text().replace("%FOREIGN%", foreign)
    run = Run(a.app, home_url=local + "/nav.html", test_js=script)
    run.env["MRV_TEST_DIALOGS"] = json.dumps([
        {"ok": True}, {"ok": True}, {"ok": False}, {"ok": True, "text": "새 이름"}, {"ok": True, "text": ""},
        {"ok": False, "text": "ignored"}])
    run.start().finish(timeout=SELFTEST_DELAY + 45)
    line = selftest_line(run, failures)
    if line is not None:
        checks = json.loads(line[len("SELFTEST "):])
        for name, value in checks.items():
            if value is not True:
                failures.append(f"{name}: {json.dumps(value, ensure_ascii=False)}")
    record = run.recorded()
    expected = [
        f"open {foreign}/plain.html?via=link",
        f"open {foreign}/plain.html?via=form",
        f"open {foreign}/plain.html?via=script",
        f"open {foreign}/plain.html?via=window",
        f"open {foreign}/plain.html?via=popup",
        "dialog alert 알림 하나 []",
        "dialog confirm 확인할까요? []",
        "dialog confirm 정말? []",
        "dialog prompt 이름 [기본]",
        "dialog prompt 빈칸 []",
        "dialog prompt 취소 [x]",
    ]
    # Navigation decisions reach the program asynchronously, so a slow machine may see the
    # script's navigation after the window it opened later; dialogs are synchronous and keep order.
    def opens_apart(lines):
        return (sorted(l for l in lines if l.startswith("open ")),
                [l for l in lines if not l.startswith("open ")])
    if opens_apart(record) != opens_apart(expected):
        failures.append("desktop and dialog requests:\n  " + "\n  ".join(record)
                        + "\nexpected (opens in any order):\n  " + "\n  ".join(expected))


def scenario_builtin(a, failures):
    """A page without the bridge's object; and at start, the update folders of programs
    that ended without removing theirs go, those of running programs stay."""
    _, local = serve("127.0.0.1", HERE / "pages")
    run = Run(a.app, home_url=local + "/plain.html")
    tmp = run.home / "tmp"
    ended = subprocess.Popen(["true"])
    ended.wait()
    stale = tmp / f"mrv-update-{ended.pid}"
    (stale / "x" / "Morvane.app").mkdir(parents=True)
    (stale / "u.zip").write_bytes(b"PK")
    running = tmp / f"mrv-update-{os.getpid()}"
    running.mkdir(parents=True)
    (running / "u.zip").write_bytes(b"PK")
    run.env["TMPDIR"] = str(tmp)
    run.start().finish(timeout=SELFTEST_DELAY + 30)
    line = selftest_line(run, failures)
    expected = 'SELFTEST {"err":"MRV 없음","url":"%s/plain.html"}' % local
    if line is not None and line != expected:
        failures.append(f"got {line!r}, expected {expected!r}")
    if "update quiet" in run.recorded():
        failures.append("a self-test run made the quiet update check")
    if stale.exists():
        failures.append(f"update folder of an ended program left: {sorted(os.listdir(tmp))}")
    if not (running / "u.zip").exists():
        failures.append("update folder of a running program removed")


def scenario_throwing(a, failures):
    _, local = serve("127.0.0.1", HERE / "pages")
    cases = [
        ("throw new Error('부서짐 \"x\"')", "부서짐"),
        ("return Promise.reject(new TypeError('거절'))", "거절"),
        ("this is not javascript", ""),
    ]
    runs = [(Run(a.app, home_url=local + "/plain.html", test_js=js).start(), part) for js, part in cases]
    for run, part in runs:
        run.finish(timeout=SELFTEST_DELAY + 30)
        line = selftest_line(run, failures)
        if line is not None and not (line.startswith("SELFTEST 오류 ") and part in line):
            failures.append(f"{run.env['MRV_TEST_JS']!r}: got {line!r}")


def scenario_bundled(a, failures):
    """The program as the README starts it: no site, the bundled workshop page."""
    js = """
const until = async (p) => { for (let i = 0; i < 500 && !p(); i++) await new Promise(r => setTimeout(r, 10)); };
const editable = () => !!(window.MRV && MRV.workshop && MRV.workshop.editor.view.contentDOM.isConnected);
await until(editable);
return JSON.stringify({ href: location.href, origin: self.origin, state: MRV.CMDS.state(), mac: window.MRV_MAC,
                        editor: editable() });
"""
    run = Run(a.program, test_js=js).start().finish(timeout=SELFTEST_DELAY + 30)
    line = selftest_line(run, failures)
    if line is None:
        return
    got = json.loads(line[len("SELFTEST "):])
    ver, build = info(a.bundle)
    work = str(run.home / "Documents" / "Morvane")
    if got["href"] != "morvane://localhost/index.html" or got["origin"] != "morvane://localhost":
        failures.append(f"not the bundled page on the in-app origin: {got}")
    if got.get("mac") != {"ver": ver, "build": build, "work": work}:
        failures.append(f"bootstrap object {got.get('mac')}")
    if got["state"].get("page") != "workshop" or not got["editor"]:
        failures.append(f"not the workshop: {got}")


def scenario_signal(a, failures):
    """Without the self-test: the quiet update check after 8 s, then SIGTERM ends the
    program normally and leaves no child behind."""
    _, local = serve("127.0.0.1", HERE / "pages")
    run = Run(a.app, home_url=local + "/bridge.html", args=()).start()
    # The check comes 8 s after launch; a slow (sanitizer) build takes longer to launch.
    deadline = time.time() + 30
    while not run.recorded() and time.time() < deadline and run.proc.poll() is None:
        time.sleep(0.1)
    time.sleep(1)  # and it stays the only one
    kids = run.children()
    if run.proc.poll() is not None:
        failures.append(f"program ended early: {run.proc.returncode}")
    run.proc.send_signal(signal.SIGTERM)
    run.finish(timeout=20)
    if run.proc.returncode != 0:
        failures.append(f"exit status {run.proc.returncode} after SIGTERM")
    if run.stdout:
        failures.append(f"unexpected output {run.stdout!r}")
    if run.recorded() != ["update quiet"]:
        failures.append(f"update checks {run.recorded()}, expected one quiet check")
    if not kids:
        failures.append("no web processes seen")
    deadline = time.time() + 10
    while alive(kids) and time.time() < deadline:
        time.sleep(0.1)
    if alive(kids):
        failures.append(f"children still running after exit: {alive(kids)}")
        for pid in alive(kids):
            os.kill(pid, signal.SIGKILL)


NOTE = "open https://example.invalid/"
NOT_SKETCH = "스케치 파일(.ino)만 열 수 있어요: "
COPIED = "작업 폴더 밖에 있던 스케치를 작업 폴더로 복사했어요: "


def opened(page_path):
    return NOTE + "opened?path=" + urllib.parse.quote(page_path, safe="")


def wait_recorded(run, count, timeout=40):
    """Waits until the run has recorded `count` lines, and a moment more for any extra.
    The quiet update check after launch is left out."""
    def lines():
        return [line for line in run.recorded() if line != "update quiet"]
    deadline = time.time() + timeout
    while len(lines()) < count and time.time() < deadline and run.proc.poll() is None:
        time.sleep(0.1)
    time.sleep(1)
    return lines()


def stop(run, failures):
    if run.proc.poll() is not None:
        failures.append(f"program ended early: {run.proc.returncode}")
    run.proc.send_signal(signal.SIGTERM)
    run.finish(timeout=20)


def make_sketch(folder, name, extra=()):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"{name}.ino").write_text("void setup() {}\nvoid loop() {}\n")
    for f in extra:
        (folder / f).write_text("// " + f + "\n")
    return folder / f"{name}.ino"


def scenario_files(a, failures):
    """Sketches named on the command line of a first launch: one inside the work folder,
    one outside (copied under a free name, given relative to the launch's folder), and a
    file that is no sketch."""
    _, local = serve("127.0.0.1", HERE / "pages")
    home = local + "/sketch.html"

    inside = Run(a.app, home_url=home, args=())
    work_in = inside.home / "Documents" / "Morvane"
    inside.cmd.append(str(make_sketch(work_in / "blink", "blink")))

    outside = Run(a.app, home_url=home, args=("blink.ino",))
    work_out = outside.home / "Documents" / "Morvane"
    make_sketch(work_out / "blink", "blink")
    outside.cwd = outside.home / "elsewhere" / "blink"
    make_sketch(outside.cwd, "blink", ["blink.h", "motor.cpp", "notes.txt"])

    refused = Run(a.app, home_url=home, args=())
    text = refused.home / "notes.txt"
    text.write_text("not a sketch")
    refused.cmd.append(str(text))

    runs = [inside.start(), outside.start(), refused.start()]
    cases = [
        (inside, [NOTE + "ready", opened("blink/blink.ino")]),
        (outside, [NOTE + "ready", f"dialog alert {COPIED}{work_out / 'blink_2'} []", opened("blink_2/blink_2.ino")]),
        (refused, [f"dialog alert {NOT_SKETCH}{text} []", NOTE + "ready"]),
    ]
    for run, expected in cases:
        got = wait_recorded(run, len(expected))
        stop(run, failures)
        if sorted(got) != sorted(expected):
            failures.append(f"{run.cmd[1:]}: recorded {got}, expected {expected}")
        if run.proc.returncode != 0:
            failures.append(f"{run.cmd[1:]}: exit status {run.proc.returncode}")
    copied = sorted(p.name for p in (work_out / "blink_2").iterdir()) if (work_out / "blink_2").is_dir() else []
    if copied != ["blink.h", "blink_2.ino", "motor.cpp"]:
        failures.append(f"copied sketch holds {copied}")
    if NOT_SKETCH + str(text) not in refused.stderr:
        failures.append(f"no refusal on standard error: {refused.stderr!r}")
    if sorted(p.name for p in work_in.iterdir()) != ["blink"]:
        failures.append(f"a sketch inside the work folder was copied: {list(work_in.iterdir())}")


def private_bus(folder):
    """A session bus of the test's own, with no services to start."""
    socket = folder / "bus"
    config = folder / "bus.conf"
    config.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
    daemon = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork"], start_new_session=True,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while not socket.exists() and time.time() < deadline:
        time.sleep(0.05)
    return daemon, f"unix:path={socket}"


def scenario_forward(a, failures):
    """With a session bus, a second launch hands its files to the running program and
    ends; the running program opens them and tells what it refused."""
    _, local = serve("127.0.0.1", HERE / "pages")
    first = Run(a.app, home_url=local + "/sketch.html", args=())
    daemon, address = private_bus(first.home)
    try:
        first.env["DBUS_SESSION_BUS_ADDRESS"] = address
        work = first.home / "Documents" / "Morvane"
        src = first.home / "elsewhere" / "blink"
        make_sketch(src, "blink")
        (src / "notes.txt").write_text("not a sketch")
        first.start()
        if wait_recorded(first, 1) != [NOTE + "ready"]:
            failures.append(f"first launch recorded {first.recorded()}")

        def launch(*args):
            second = Run(a.app, args=args)
            second.env = dict(first.env)
            second.cwd = src
            try:
                second.start().finish(timeout=20)
            except AssertionError as e:
                failures.append(f"a second launch {list(args)} did not hand over: {e}")
            return second

        sketch = launch("blink.ino")
        refused = launch("notes.txt")
        plain = launch()
        expected = [NOTE + "ready", f"dialog alert {COPIED}{work / 'blink'} []", opened("blink/blink.ino"),
                    f"dialog alert {NOT_SKETCH}{src / 'notes.txt'} []"]
        got = wait_recorded(first, len(expected))
        stop(first, failures)
        if got != expected:
            failures.append(f"recorded {got}, expected {expected}")
        for run, status in [(sketch, 0), (refused, 1), (plain, 0)]:
            if getattr(run, "stdout", None) is None:
                continue
            if run.proc.returncode != status or run.stdout:
                failures.append(f"second launch {run.cmd[1:]}: status {run.proc.returncode}, output {run.stdout!r}")
        if NOT_SKETCH + str(src / "notes.txt") not in getattr(refused, "stderr", ""):
            failures.append(f"the refusing launch printed {getattr(refused, 'stderr', '')!r}")
        if first.proc.returncode != 0:
            failures.append(f"exit status {first.proc.returncode}")
    finally:
        os.killpg(daemon.pid, signal.SIGKILL)
        daemon.wait()


def scenario_handoff(a, failures):
    """A second launch naming 152 files hands them over in one go: links are not followed
    (a named link is refused, a link among a sketch's files stays behind and is named), the
    first 100 files are taken, and the running program says so in one dialog."""
    _, local = serve("127.0.0.1", HERE / "pages")
    first = Run(a.app, home_url=local + "/sketch.html", args=())
    daemon, address = private_bus(first.home)
    try:
        first.env["DBUS_SESSION_BUS_ADDRESS"] = address
        work = first.home / "Documents" / "Morvane"
        secret = first.home / "secret"
        secret.write_text("-----BEGIN KEY-----\n")
        src = first.home / "elsewhere"
        make_sketch(src / "notes", "notes")
        (src / "notes" / "notes.h").symlink_to("../../secret")
        (src / "passwd.ino").symlink_to(secret)
        names = ["notes/notes.ino", "passwd.ino"]
        for i in range(150):
            make_sketch(src, f"s{i}")
            names.append(f"s{i}.ino")
        first.start()
        if wait_recorded(first, 1) != [NOTE + "ready"]:
            failures.append(f"first launch recorded {first.recorded()}")
        second = Run(a.app, args=tuple(names))
        second.env = dict(first.env)
        second.cwd = src
        try:
            second.start().finish(timeout=60)
        except AssertionError as e:
            failures.append(f"the second launch did not hand over: {e}")
        opens = 1 + 98
        got = wait_recorded(first, 1 + opens + 13)
        stop(first, failures)
        dialogs = [line for line in got if line.startswith("dialog ")]
        if len(dialogs) != 1 or not dialogs[0].startswith(f"dialog alert {COPIED}{work / 'notes'}"):
            failures.append(f"dialogs: {dialogs}")
        text = "\n".join(got)
        for want in ["링크라서 복사하지 않은 파일: notes.h", f"링크인 스케치 파일은 열지 않아요: {src / 'passwd.ino'}",
                     "그 밖에 알림 90개", "한 번에 100개까지만 열어요 — 나머지 52개는 열지 않았어요 []"]:
            if want not in text:
                failures.append(f"the dialog does not say {want!r}: {text[:600]!r}")
        opened_paths = [line for line in got if line.startswith(NOTE + "opened")]
        if len(opened_paths) != opens or opened_paths[0] != opened("notes/notes.ino"):
            failures.append(f"opened {len(opened_paths)}: {opened_paths[:3]}")
        if sorted(p.name for p in (work / "notes").iterdir()) != ["notes.ino"]:
            failures.append(f"the copied sketch holds {sorted(p.name for p in (work / 'notes').iterdir())}")
        copied = sorted(p.name for p in work.iterdir())
        if len(copied) != opens or "passwd" in copied or "s98" in copied:
            failures.append(f"work folder holds {len(copied)}: {copied[:5]}")
        if getattr(second, "proc", None) is not None and second.proc.returncode != 1:
            failures.append(f"the second launch ended with {second.proc.returncode}")
        if "나머지 52개는 열지 않았어요" not in getattr(second, "stderr", ""):
            failures.append(f"the second launch printed {getattr(second, 'stderr', '')[-300:]!r}")
    finally:
        os.killpg(daemon.pid, signal.SIGKILL)
        daemon.wait()


def scenario_burst(a, failures):
    """A burst of 20,000 messages is answered completely, each serial queue in order, and a
    menu action chosen meanwhile reaches the page before the burst is done."""
    _, local = serve("127.0.0.1", HERE / "pages")
    script = (HERE / "burst_checks.js").read_text()
    run = Run(a.app, home_url=local + "/plain.html", test_js=script).start()
    run.finish(timeout=SELFTEST_DELAY + 150)
    line = selftest_line(run, failures)
    if line is None:
        return
    checks = json.loads(line[len("SELFTEST "):])
    for name, value in checks.items():
        if value is not True:
            failures.append(f"{name}: {json.dumps(value, ensure_ascii=False)}")


SCENARIOS = {name[len("scenario_"):]: fn for name, fn in globals().items() if name.startswith("scenario_")}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("scenario", choices=sorted(SCENARIOS))
    p.add_argument("--app", required=True, help="the test build of the program")
    p.add_argument("--program", required=True, help="the program itself")
    p.add_argument("--bundle", required=True)
    a = p.parse_args()
    failures = []
    SCENARIOS[a.scenario](a, failures)
    for f in failures:
        print("FAIL", f)
    print("ok" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

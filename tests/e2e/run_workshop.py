#!/usr/bin/env python3
"""End-to-end checks of the workshop page in the real window (the caller provides the X
display): the program's real commands, the stand-in board tool, a work folder on disk,
and a script that drives the page through its controls' accessible names."""

import argparse
import hashlib
import http.server
import io
import json
import os
import pathlib
import pty
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import time

from run_shell import HERE, SELFTEST_DELAY, Run, selftest_line
from serial_board import Board

FIXTURES = HERE.parent / "fixtures"

BLINK = """void setup() {
  pinMode(LED_BUILTIN, OUTPUT);
}

void loop() {
  digitalWrite(LED_BUILTIN, HIGH);
  delay(500);
}
"""
HELPER = """#pragma once
#warning 조심하세요
  #error 헤더에 남은 오류
"""


def script(name, **values):
    body = (HERE / f"workshop_{name}.js").read_text()
    for k, v in values.items():
        body = body.replace(f"%{k}%", v)
    return (HERE / "workshop_checks.js").read_text().replace("%SCENARIO%", body)


def start(a, name, with_tool, dialogs=(), **values):
    run = Run(a.app, test_js=script(name, **values))
    run.env["MRV_TEST_REAL_COMMANDS"] = "1"
    run.env["MRV_TEST_DIALOGS"] = json.dumps(list(dialogs))
    work = run.home / "Documents" / "Morvane"
    (work / "Blink").mkdir(parents=True)
    (work / "Blink" / "Blink.ino").write_text(BLINK)
    (work / "Blink" / "helper.h").write_text(HELPER)
    run.tool = run.home / ".local" / "bin" / "arduino-cli"
    if with_tool:
        install_tool(run)
    return run, work


def install_tool(run):
    run.tool.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(FIXTURES / "arduino-cli", run.tool)
    run.tool.chmod(0o755)


def press_keys(run, keys, failures):
    """Presses `keys` in the program's main window as the keyboard would (XTEST events
    to the window that has the input focus)."""
    found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(run.proc.pid)],
                           capture_output=True, text=True, timeout=30)
    windows = found.stdout.split()
    if not windows:
        failures.append(f"no window to press {keys} in: {found.stderr.strip()}")
        return
    subprocess.run(["xdotool", "windowfocus", "--sync", windows[0]], timeout=30, check=False)
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys.split()], timeout=30, check=False)


def press_asked_keys(run, work, failures, timeout):
    """Presses the keys the page asks for in keys-please ({"keys": …, "dialog": …}), one
    request at a time, removing the file once they are pressed, until the program ends.
    With "dialog" the keys go to the window that opens next (a dialog) once it shows."""
    asked = work / "keys-please"
    main = None  # the program's windows before any dialog
    deadline = time.time() + timeout
    while time.time() < deadline and run.proc.poll() is None:
        if not asked.exists():
            time.sleep(0.05)
            continue
        try:
            request = json.loads(asked.read_text())
        except ValueError:
            time.sleep(0.05)  # still being written
            continue
        if main is None:
            main = windows_of(run)
        if request.get("dialog"):
            press_in_dialog(run, request["keys"], failures, main)
        else:
            press_keys(run, request["keys"], failures)
        asked.unlink()


def windows_of(run):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(run.proc.pid)],
                           capture_output=True, text=True, timeout=30)
    return set(found.stdout.split())


def press_in_dialog(run, keys, failures, before):
    """Waits (up to 20 s) for a window of the program that is not among `before`, then
    presses `keys` there."""
    end = time.time() + 20
    while time.time() < end:
        new = sorted(windows_of(run) - before)
        if new:
            time.sleep(0.3)  # let the dialog take the focus it asks for
            subprocess.run(["xdotool", "windowfocus", "--sync", new[0]], timeout=30, check=False)
            subprocess.run(["xdotool", "key", "--clearmodifiers", *keys.split()], timeout=30, check=False)
            return
        time.sleep(0.1)
    failures.append(f"no dialog to press {keys} in")


def report(run, failures, minimum):
    line = selftest_line(run, failures)
    if line is None:
        return None
    try:
        checks = json.loads(line[len("SELFTEST "):])
    except ValueError:
        failures.append(f"not a JSON report: {line}")
        return None
    for name, value in checks.items():
        if value is not True:
            failures.append(f"{name}: {json.dumps(value, ensure_ascii=False)}")
    if len(checks) < minimum:
        failures.append(f"the script stopped early: {sorted(checks)}")


def scenario_main(a, failures):
    run, work = start(a, "main", True, dialogs=[{"ok": True, "text": "Fade"}, {"ok": False}])
    run.start().finish(timeout=SELFTEST_DELAY + 90)
    report(run, failures, 30)
    ino = work / "Blink" / "Blink.ino"
    backup = work / "Blink" / ".백업" / "Blink.ino"
    if not backup.exists() or "#error 여기를 고치세요" not in backup.read_text():
        # The second save (the fix) backs up the first (with the error).
        failures.append(f"backup of the saved file: {backup.read_text() if backup.exists() else 'missing'}")
    if ino.read_text() != BLINK:
        failures.append(f"the fixed file on disk: {ino.read_text()!r}")
    yaml = work / "Blink" / "sketch.yaml"
    if not yaml.exists() or "default_fqbn: arduino:avr:uno" not in yaml.read_text():
        failures.append(f"sketch.yaml: {yaml.read_text() if yaml.exists() else 'missing'}")
    fade = work / "Fade" / "Fade.ino"
    if not fade.exists() or not fade.read_text().startswith("// 새 줄\nvoid setup() {"):
        failures.append(f"new sketch on disk: {fade.read_text() if fade.exists() else 'missing'}")
    fade_yaml = work / "Fade" / "sketch.yaml"
    if not fade_yaml.exists() or "default_fqbn: arduino:avr:uno" not in fade_yaml.read_text():
        failures.append(f"the new sketch's board: {fade_yaml.read_text() if fade_yaml.exists() else 'no sketch.yaml'}")
    asked = [r for r in run.recorded() if r.startswith("dialog ")]
    if len(asked) != 2 or not asked[0].startswith("dialog prompt 새 스케치 이름") \
            or not asked[1].startswith("dialog confirm 저장하지 않은 변경이 있어요"):
        failures.append(f"dialogs asked: {asked}")


def scenario_firstrun(a, failures):
    run, work = start(a, "firstrun", False)
    run.start()
    # Put the tool in place when the page says it has seen the guide.
    deadline = time.time() + SELFTEST_DELAY + 40
    while time.time() < deadline and run.proc.poll() is None and not (work / "tool-please").exists():
        time.sleep(0.1)
    install_tool(run)
    run.finish(timeout=SELFTEST_DELAY + 60)
    report(run, failures, 5)


class Release:
    """A tool release on 127.0.0.1: an archive holding the stand-in tool, and a checksums
    file that is wrong on its first fetch and right afterwards."""

    ARCHES = ("64bit", "32bit", "ARM64", "ARMv7", "ARMv6")

    def __init__(self):
        data = (FIXTURES / "arduino-cli").read_bytes()
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w:gz") as tar:
            info = tarfile.TarInfo("arduino-cli")
            info.size, info.mode = len(data), 0o755
            tar.addfile(info, io.BytesIO(data))
        self.archive = buf.getvalue()
        self.sums_fetched = 0
        release = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == "/checksums.txt":
                    release.sums_fetched += 1
                    digest = hashlib.sha256(release.archive if release.sums_fetched > 1 else b"other").hexdigest()
                    body = "".join(f"{digest}  arduino-cli_1.2.3_Linux_{arch}.tar.gz\n" for arch in Release.ARCHES).encode()
                elif self.path.startswith("/arduino-cli_1.2.3_Linux_") and self.path.endswith(".tar.gz"):
                    body = release.archive
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)


def scenario_doctor(a, failures):
    """The first run without the tool: the doctor's findings, and getting the tool from the guide."""
    release = Release()
    try:
        run, work = start(a, "doctor", False)
        run.env["MRV_TEST_CLI_BASE"] = release.base
        run.start().finish(timeout=SELFTEST_DELAY + 120)
        report(run, failures, 11)
        if not os.access(run.tool, os.X_OK):
            failures.append(f"not installed as an executable: {run.tool}")
    finally:
        release.close()
def scenario_monitor(a, failures):
    """The serial monitor and plotter with a board on a pseudo-terminal."""
    board = Board()
    other = Board()  # a second board, watched beside the first
    try:
        run, work = start(a, "monitor", True, PORT=board.path, PORT2=other.path)
        (work / ".stand-in-cores").write_text("arduino:avr\n")
        (work / "Blink" / "helper.h").unlink()  # its #error would fail the upload
        (work / "Blink" / "sketch.yaml").write_text(f"default_fqbn: arduino:avr:uno\ndefault_port: {board.path}\n")
        (work / "Missing").mkdir()
        (work / "Missing" / "Missing.ino").write_text(BLINK)
        (work / "Missing" / "sketch.yaml").write_text("default_fqbn: arduino:avr:uno\ndefault_port: /dev/ttyNOPE0\n")
        run.start().finish(timeout=SELFTEST_DELAY + 120)
        report(run, failures, 40)
    finally:
        board.close()
        other.close()
    # What reached the board, byte for byte: each line ending as chosen.
    sent = b"LED \xec\xbc\x9c"
    expected = b"".join(sent + end for end in (b"", b"\n", b"\r", b"\r\n"))
    if expected not in board.received:
        failures.append(f"the board did not get {expected!r}: {bytes(board.received)[:600]!r}")
    # The monitor's log file is named like a saved text; it is checked on its own.
    # An empty name: the page never saw its log start (told among the page's own checks).
    named = (work / "log-path").read_text() if (work / "log-path").exists() else ""
    log = work / named if named else None
    saved = sorted(p for p in (work / "Blink").glob("serial-*.txt") if p != log)
    if not log or not log.is_file() or b"into the log\r\n" not in log.read_bytes():
        failures.append(f"the monitor's log file: {log}")
    length = (work / "saved-length").read_text() if (work / "saved-length").exists() else "?"
    text = saved[0].read_text() if saved else ""
    if len(saved) != 1 or str(len(text)) != length or not text.endswith("while paused\n"):
        failures.append(f"saved monitor text: {[p.name for p in saved]}, {len(text)} of {length} characters, "
                        f"ending {text[-40:]!r}")
    port = work / "cli-port"
    if not port.exists() or port.read_text().strip() != "free":
        failures.append(f"the upload found the port {port.read_text().strip() if port.exists() else 'unchecked'}")




def scenario_upload(a, failures):
    """Upload with the serial monitor on, to a port held by a pseudo-terminal board."""
    master, slave = pty.openpty()
    try:
        port = os.ttyname(slave)
        run, work = start(a, "upload", True, PORT=port)
        (work / "Blink" / "sketch.yaml").write_text(f"default_fqbn: arduino:avr:uno\ndefault_port: {port}\n")
        (work / ".stand-in-cores").write_text("arduino:avr\n")
        run.start().finish(timeout=SELFTEST_DELAY + 90)
        report(run, failures, 8)
    finally:
        os.close(master)
        os.close(slave)


def scenario_stop(a, failures):
    """A long compile shows its output while it runs and ends on the stop button."""
    run, work = start(a, "stop", True)
    (work / "Slow").mkdir()
    (work / "Slow" / "Slow.ino").write_text("// stand-in: sleep 60\nvoid setup() {}\nvoid loop() {}\n")
    (work / "Slow" / "sketch.yaml").write_text("default_fqbn: arduino:avr:uno\n")
    (work / ".stand-in-cores").write_text("arduino:avr\n")
    run.start()
    # Press Control-R in the window once the page has opened the sketch and asks for it.
    deadline = time.time() + SELFTEST_DELAY + 40
    while time.time() < deadline and run.proc.poll() is None and not (work / "keys-please").exists():
        time.sleep(0.1)
    if (work / "keys-please").exists():
        press_keys(run, "ctrl+r", failures)
    run.finish(timeout=SELFTEST_DELAY + 90)
    report(run, failures, 7)


def scenario_keys(a, failures):
    """Editing keys, the hide key and a real prompt, pressed on the keyboard."""
    run, work = start(a, "keys", True, dialogs=[{"gtk": True}])
    run.start()
    press_asked_keys(run, work, failures, SELFTEST_DELAY + 150)
    run.finish(timeout=SELFTEST_DELAY + 160)
    report(run, failures, 28)
    critical = [l for l in run.stderr.splitlines() if "-CRITICAL" in l]
    if critical:
        failures.append(f"toolkit complaints: {critical[:5]}")
    created = [p for p in work.iterdir() if p.is_dir() and p.name not in ("Blink",) and not p.name.startswith(".")]
    if len(created) != 1 or not (created[0] / f"{created[0].name}.ino").exists():
        failures.append(f"the new sketch on disk: {created}")


def scenario_layout(a, failures):
    """The workshop at three window sizes: labels, editor and send box (see workshop_layout.js)."""
    for size in ("1024x600", "1280x800", "1920x1080"):
        run, work = start(a, "layout", True, SIZE=size)
        width, height = size.split("x")
        state = pathlib.Path(run.env["XDG_STATE_HOME"]) / "morvane"
        state.mkdir(parents=True, exist_ok=True)
        (state / "windows.ini").write_text(f"[mrv-main]\nwidth={width}\nheight={height}\nmaximized=false\n")
        (work / "Blink" / "sketch.yaml").write_text("default_fqbn: arduino:avr:uno\ndefault_port: /dev/ttyACM0\n")
        run.start().finish(timeout=SELFTEST_DELAY + 40)
        found = []
        report(run, found, 9)
        failures.extend(f"{size}: {f}" for f in found)


def scenario_ports(a, failures):
    """The port list with the tool's ports, a typed port, and no port at all."""
    run, work = start(a, "ports", True)
    (work / ".stand-in-ports").write_text("/dev/ttyS0\n/dev/rfcomm0 HC-05\n")
    (work / ".stand-in-cores").write_text("arduino:avr\n")
    (work / "Blink" / "sketch.yaml").write_text("default_fqbn: arduino:avr:uno\n")
    run.start().finish(timeout=SELFTEST_DELAY + 90)
    report(run, failures, 7)


def scenario_draft(a, failures):
    """An unsaved edit survives the end of the program: the next start shows it again."""
    first, work = start(a, "draft1", False)
    first.start().finish(timeout=SELFTEST_DELAY + 60)
    report(first, failures, 2)
    second = Run(a.app, test_js=script("draft2"))
    second.env.update({k: first.env[k] for k in ("HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                                  "XDG_DATA_HOME", "MRV_TEST_RECORD", "DBUS_SESSION_BUS_ADDRESS")})
    second.env["MRV_TEST_REAL_COMMANDS"] = "1"
    second.start().finish(timeout=SELFTEST_DELAY + 60)
    report(second, failures, 4)
    if (work / "Blink" / "Blink.ino").read_text() != BLINK:
        failures.append("the unsaved edit reached the file")


def scenario_libs(a, failures):
    """Libraries and board packages through their panels; binary files and copyIn through the bridge."""
    run, work = start(a, "libs", True)
    (work / ".stand-in-cores").write_text("arduino:avr\n")
    kept = run.home / "Arduino" / "libraries" / "Kept" / "examples" / "Hello"
    kept.mkdir(parents=True)
    (kept / "Hello.ino").write_text("void setup() {}\nvoid loop() {}\n")
    run.start().finish(timeout=SELFTEST_DELAY + 120)
    report(run, failures, 19)
    data = bytes((i * 7 + 3) % 256 for i in range(258))
    written = work / "bin" / "bytes.bin"
    if not written.exists() or written.read_bytes() != data:
        failures.append(f"the binary file on disk: {written.read_bytes() if written.exists() else 'missing'}")
    for name in ("etc-copy", "bin/bad.bin"):
        if (work / name).exists():
            failures.append(f"a refused command wrote {name}")
    if sorted(p.name for p in (work / "Blink").iterdir()) != ["Blink.ino", "helper.h"]:
        failures.append(f"copyIn touched the existing sketch: {sorted(p.name for p in (work / 'Blink').iterdir())}")


def scenario_examples(a, failures):
    """Shipped and library examples become new sketches; the originals stay as they were."""
    run, work = start(a, "examples", True)
    data = run.home / ".arduino15"
    user = work / "Arduino"
    (work / ".stand-in-dirs").write_text(f"{data}\n{user}\n")
    sweep = data / "libraries" / "Servo" / "examples" / "Sweep"
    sweep.mkdir(parents=True)
    (data / "libraries" / "Servo" / "library.properties").write_text("name=Servo\nversion=1.2.2\n")
    (sweep / "Sweep.ino").write_text("// Sweep\nvoid setup() {}\nvoid loop() {}\n")
    hello = user / "libraries" / "Kept" / "examples" / "Hello"
    hello.mkdir(parents=True)
    (user / "libraries" / "Kept" / "library.properties").write_text("name=Kept\nversion=0.1.0\n")
    (hello / "Hello.ino").write_text("// 안녕\nvoid setup() {}\nvoid loop() {}\n")
    header = b"#pragma once\n// \xed\x95\x9c\n"
    (hello / "notes.h").write_bytes(header)
    run.start().finish(timeout=SELFTEST_DELAY + 90)
    report(run, failures, 8)
    expect = {
        work / "Blink" / "Blink.ino": BLINK.encode(),
        work / "Sweep" / "Sweep.ino": (sweep / "Sweep.ino").read_bytes(),
        work / "Sweep_2" / "Sweep" / "Sweep.ino": (sweep / "Sweep.ino").read_bytes(),
        work / "Hello" / "Hello.ino": (hello / "Hello.ino").read_bytes(),
        work / "Hello" / "notes.h": header,
        hello / "notes.h": header,
    }
    for path, content in expect.items():
        if not path.exists() or path.read_bytes() != content:
            failures.append(f"{path}: {path.read_bytes() if path.exists() else 'missing'}")
    if sorted(p.name for p in hello.iterdir()) != ["Hello.ino", "notes.h"]:
        failures.append(f"the example inside the work folder changed: {sorted(p.name for p in hello.iterdir())}")


def scenario_camera(a, failures):
    """A photo from the test camera is shown, and saved as a JPEG in the sketch's folder."""
    run, work = start(a, "camera", False)
    run.env["MRV_TEST_CAMERA"] = "테스트 카메라"
    run.start().finish(timeout=SELFTEST_DELAY + 90)
    report(run, failures, 7)
    photos = sorted((work / "Blink").glob("photo-*.jpg"))
    if len(photos) != 1:
        failures.append(f"photos on disk: {photos}")
    else:
        data = photos[0].read_bytes()
        if not (data.startswith(b"\xff\xd8\xff") and data.rstrip(b"\0").endswith(b"\xff\xd9")):
            failures.append(f"not a JPEG: {data[:16]!r} … {data[-16:]!r}")


def scenario_sketchbook(a, failures):
    """A work folder of 2,001 generated sketches besides Blink: the sketchbook lists them all."""
    run, work = start(a, "sketchbook", False)
    for i in range(2001):
        (work / f"Sketch{i}").mkdir()
        (work / f"Sketch{i}" / f"Sketch{i}.ino").write_text("void setup() {}\nvoid loop() {}\n")
    run.start().finish(timeout=SELFTEST_DELAY + 90)
    report(run, failures, 7)


TWO = """// 두 탭 스케치
#include <Wire.h>
void setup() {
  Serial.begin(9600);
  helper(3);
}

void loop() {
}
"""
TWO_TAB = """int helper(int x) {
  return x * 2;
}
"""


def scenario_code(a, failures):
    """Code help from clangd on a two-tab sketch: errors as you type, completion, definition,
    references, rename and format across the tabs, definition into a core header shown
    read-only, and help back soon after the server is killed."""
    if not shutil.which("clangd"):
        print("SKIP: clangd is not installed")
        return
    run, work = start(a, "code", True, dialogs=[{"ok": True, "text": "twice"}])
    (work / "Two").mkdir()
    (work / "Two" / "Two.ino").write_text(TWO)
    (work / "Two" / "b_tab.ino").write_text(TWO_TAB)
    (work / "Two" / "sketch.yaml").write_text("default_fqbn: arduino:avr:uno\n")
    (work / ".stand-in-cores").write_text("arduino:avr\n")
    run.start()
    deadline = time.time() + SELFTEST_DELAY + 80
    while time.time() < deadline and run.proc.poll() is None and not (work / "kill-clangd-please").exists():
        time.sleep(0.1)
    if (work / "kill-clangd-please").exists():
        found = subprocess.run(["pgrep", "-P", str(run.proc.pid), "clangd"], capture_output=True, text=True)
        pids = [int(p) for p in found.stdout.split()]
        if not pids:
            failures.append("no clangd child to kill")
        for pid in pids:
            os.kill(pid, 9)
        (work / "clangd-killed").write_text("")
    run.finish(timeout=SELFTEST_DELAY + 120)
    report(run, failures, 16)


def scenario_sim(a, failures):
    """The simulated Uno: blink and echo built for it by the stand-in tool, uploaded to it."""
    run, work = start(a, "sim", True)
    for name, source in (("SimBlink", "blink"), ("SimEcho", "echo"), ("SimCrash", "sleep_cli")):
        (work / name).mkdir()
        firmware = FIXTURES / "sim" / f"{source}.c"
        (work / name / f"{name}.ino").write_text(
            f"// stand-in: firmware {firmware}\nvoid setup() {{\n}}\n\nvoid loop() {{\n}}\n")
        (work / name / "sketch.yaml").write_text("default_fqbn: arduino:avr:uno\n")
    (work / ".stand-in-cores").write_text("arduino:avr\n")
    run.start().finish(timeout=SELFTEST_DELAY + 150)
    report(run, failures, 16)


def scenario_simfigures(a, failures):
    """Not a test: prints the simulated Uno's figures in the window (bench/sim_window_bench.sh)."""
    run, work = start(a, "simfigures", True)
    for name, source in (("SimBlink", "blink"), ("SimEcho", "echo")):
        (work / name).mkdir()
        firmware = FIXTURES / "sim" / f"{source}.c"
        (work / name / f"{name}.ino").write_text(
            f"// stand-in: firmware {firmware}\nvoid setup() {{\n}}\n\nvoid loop() {{\n}}\n")
        (work / name / "sketch.yaml").write_text("default_fqbn: arduino:avr:uno\n")
    (work / ".stand-in-cores").write_text("arduino:avr\n")
    run.start()
    sims = []
    rss = 0
    deadline = time.time() + SELFTEST_DELAY + 150
    while run.proc.poll() is None and time.time() < deadline:
        for pid in os.listdir("/proc"):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if "(morvane-sim)" in f.read():
                        sims.append(pid)
                with open(f"/proc/{pid}/status") as f:
                    for line in f:
                        if line.startswith("VmRSS:") and pid in sims:
                            rss = max(rss, int(line.split()[1]))
            except OSError:
                pass
        time.sleep(0.5)
    run.finish(timeout=30)
    line = selftest_line(run, failures)
    if line:
        checks = json.loads(line[len("SELFTEST "):])
        print("figures:", json.dumps(checks.get("figures"), ensure_ascii=False), f"simulator resident max {rss / 1024:.1f} MB")
        if "failedAt" in checks:
            failures.append(checks["failedAt"])


SCENARIOS = {"main": scenario_main, "draft": scenario_draft, "firstrun": scenario_firstrun, "upload": scenario_upload, "stop": scenario_stop,
             "monitor": scenario_monitor, "libs": scenario_libs, "examples": scenario_examples,
             "camera": scenario_camera, "doctor": scenario_doctor, "keys": scenario_keys,
             "layout": scenario_layout, "ports": scenario_ports}
SCENARIOS["sketchbook"] = scenario_sketchbook


def scenario_bigsearch(a, failures):
    """A search answered with thousands of libraries, and an answer cut short."""
    # Names that could trip up the reply's script text or a scan of the answer's JSON.
    extra = ['Quote "q" name', "Back\\slash\\", "Apostrophe's", "</script><b>bold", "한글 라이브러리 🔌",
             "Sep\u2028ara\u2029tor", "{[Brackets],}"]
    total = 5000 + 3 + len(extra)
    run, work = start(a, "bigsearch", True, TOTAL=str(total), EXTRA=json.dumps(extra))
    (work / ".stand-in-lib-index").write_text("")
    (work / ".stand-in-lib-count").write_text("5000\n")
    (work / ".stand-in-lib-extra").write_text(json.dumps(extra))
    run.start().finish(timeout=SELFTEST_DELAY + 150)
    report(run, failures, 8)


SCENARIOS["bigsearch"] = scenario_bigsearch
SCENARIOS["code"] = scenario_code
SCENARIOS["sim"] = scenario_sim
SCENARIOS["simfigures"] = scenario_simfigures


class UsbTree:
    """A made-up USB tree (`sys`) and port folder (`dev`): one board with a serial number,
    its tty named in the tree and its port a link to a pseudo-terminal board."""

    def __init__(self, root):
        self.sys = root / "sys"
        self.dev = root / "dev"
        self.dev.mkdir(parents=True)
        device = self.sys / "bus" / "usb" / "devices" / "1-2"
        self.interface = device / "1-2:1.0"
        self.interface.mkdir(parents=True)
        for name, value in (("idVendor", "2341"), ("idProduct", "8036"), ("serial", "LEO1")):
            (device / name).write_text(value + "\n")

    def plug(self, name, board):
        tty = self.sys / "class" / "tty" / name
        tty.mkdir(parents=True)
        (tty / "device").symlink_to(self.interface)
        (self.dev / name).symlink_to(board.path)

    def unplug(self, name):
        (self.dev / name).unlink()
        shutil.rmtree(self.sys / "class" / "tty" / name)


def scenario_follow(a, failures):
    """A torn-off monitor beside the panel, and the board coming back on another port."""
    boards = [Board()]
    tree = tempfile.TemporaryDirectory(prefix="mrv-usb-")
    stop = threading.Event()
    try:
        usb = UsbTree(pathlib.Path(tree.name))
        # The program takes ports under /dev only; this way the made-up ones are.
        dev = "/dev/.." + str(usb.dev)
        usb.plug("ttyACM0", boards[0])
        run, work = start(a, "follow", True, PORT=f"{dev}/ttyACM0", NEXT=f"{dev}/ttyACM1")
        run.env["MRV_TEST_SYS_ROOT"] = str(usb.sys)
        run.env["MRV_TEST_DEV_ROOT"] = dev
        (work / ".stand-in-cores").write_text("arduino:avr\n")
        (work / "Blink" / "sketch.yaml").write_text(f"default_fqbn: arduino:avr:uno\ndefault_port: {dev}/ttyACM0\n")

        def move():
            while not stop.wait(0.05):
                if (work / "move-board").exists():
                    usb.unplug("ttyACM0")
                    boards[0].hang_up()
                    boards.append(Board())
                    usb.plug("ttyACM1", boards[-1])
                    (work / "board-back").write_text(str(int(time.time() * 1000)))
                    return

        mover = threading.Thread(target=move, daemon=True)
        mover.start()
        try:
            run.start().finish(timeout=SELFTEST_DELAY + 120)
            report(run, failures, 14)
            if (work / "follow-ms").exists():
                print(f"figures: new port to the move marked {(work / 'follow-ms').read_text()} ms")
        finally:
            stop.set()
            mover.join(timeout=5)
    finally:
        for b in boards:
            b.close()
        tree.cleanup()


SCENARIOS["follow"] = scenario_follow


def main():
    p = argparse.ArgumentParser()
    p.add_argument("scenario", choices=sorted(SCENARIOS))
    p.add_argument("--app", required=True, help="the test build of the program")
    a = p.parse_args()
    failures = []
    SCENARIOS[a.scenario](a, failures)
    for f in failures:
        print("FAIL", f)
    print("ok" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

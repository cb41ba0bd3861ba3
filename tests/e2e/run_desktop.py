#!/usr/bin/env python3
"""The program as the desktop meets it, on a private session bus: the colour scheme from a
stand-in Settings portal, and files handed over by D-Bus activation."""

import argparse
import json
import os
import pathlib
import signal
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import run_shell  # noqa: E402

JS = """
const dark = () => matchMedia('(prefers-color-scheme: dark)').matches;
const bg = () => getComputedStyle(document.body).backgroundColor;
const first = { dark: dark(), bg: bg() };
for (let i = 0; i < 2500 && (dark() === first.dark || bg() === first.bg); i++) await new Promise(r => setTimeout(r, 10));
return JSON.stringify({ first, then: { dark: dark(), bg: bg() } });
"""


def scenario_portal(a, failures):
    """The portal says "prefer dark": the workshop page starts dark. It switches to "prefer
    light" while the window is open: the page turns light."""
    r = run_shell.Run(a.program, test_js=JS)
    daemon, address = run_shell.private_bus(r.home)
    portal = None
    try:
        r.env["DBUS_SESSION_BUS_ADDRESS"] = address
        portal = subprocess.Popen(["/usr/bin/python3", str(HERE / "fake_portal.py"), address, "1"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if portal.stdout.readline().strip() != "ready":
            failures.append("the stand-in portal did not start")
            return
        r.start()
        # The self-test script reads the first scheme when it starts, then waits for a change.
        time.sleep(run_shell.SELFTEST_DELAY + 4)
        portal.stdin.write("2\n")
        portal.stdin.flush()
        if portal.stdout.readline().strip() != "changed 2":
            failures.append("the stand-in portal did not announce the change")
        r.finish(timeout=60)
        line = run_shell.selftest_line(r, failures)
        if line:
            got = json.loads(line[len("SELFTEST "):])
            if got["first"]["dark"] is not True:
                failures.append(f"the page did not start dark: {got}")
            if got["then"]["dark"] is not False or got["then"]["bg"] == got["first"]["bg"]:
                failures.append(f"the page did not turn light: {got}")
    finally:
        if portal:
            portal.stdin.close()
            portal.wait(timeout=10)
        daemon.terminate()
        daemon.wait(timeout=10)


def scenario_activation(a, failures):
    """The desktop opens a file in the running program over the bus (the entry is D-Bus
    activatable): the program takes it as it takes a command line's."""
    _, local = run_shell.serve("127.0.0.1", HERE / "pages")
    first = run_shell.Run(a.app, home_url=local + "/sketch.html", args=())
    daemon, address = run_shell.private_bus(first.home)
    try:
        first.env["DBUS_SESSION_BUS_ADDRESS"] = address
        work = first.home / "Documents" / "Morvane"
        src = first.home / "elsewhere" / "fade"
        run_shell.make_sketch(src, "fade")
        first.start()
        if run_shell.wait_recorded(first, 1) != [run_shell.NOTE + "ready"]:
            failures.append(f"the program recorded {first.recorded()}")
        uris = f"['{(src / 'fade.ino').as_uri()}', 'file:///no/such/thing.ino']"
        call = subprocess.run(["gdbus", "call", "--session", "--dest", "app.morvane.workshop", "--object-path",
                               "/app/morvane/workshop", "--method", "org.freedesktop.Application.Open", uris, "{}"],
                              env=first.env, capture_output=True, text=True, timeout=30)
        if call.returncode != 0:
            failures.append(f"Open over the bus: {call.stderr}")
        # One message for the hand-off (its two notices, one line each) and the open, in
        # whatever order the page's setting up lets them come.
        expected = [run_shell.NOTE + "ready", f"dialog alert {run_shell.COPIED}{work / 'fade'}",
                    "스케치 파일을 찾을 수 없어요: /no/such/thing.ino []", run_shell.opened("fade/fade.ino")]
        got = run_shell.wait_recorded(first, len(expected))
        run_shell.stop(first, failures)
        if sorted(got) != sorted(expected):
            failures.append(f"recorded {got}, expected {expected}")
    finally:
        os.killpg(daemon.pid, signal.SIGKILL)
        daemon.wait()


SCENARIOS = {"portal": scenario_portal, "activation": scenario_activation}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("scenario", choices=sorted(SCENARIOS))
    p.add_argument("--app", required=True, help="the test build of the program")
    p.add_argument("--program", required=True, help="the program itself")
    a = p.parse_args()
    failures = []
    SCENARIOS[a.scenario](a, failures)
    for f in failures:
        print("FAIL", f)
    print("ok" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The window follows the desktop's colour scheme: a stand-in Settings portal on a private
session bus says "prefer dark", the workshop page starts dark; the portal switches to
"prefer light" while the window is open and the page turns light."""

import json
import pathlib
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


def main():
    program = sys.argv[sys.argv.index("--program") + 1]
    failures = []
    r = run_shell.Run(program, test_js=JS)
    daemon, address = run_shell.private_bus(r.home)
    portal = None
    try:
        r.env["DBUS_SESSION_BUS_ADDRESS"] = address
        portal = subprocess.Popen(["/usr/bin/python3", str(HERE / "fake_portal.py"), address, "1"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if portal.stdout.readline().strip() != "ready":
            failures.append("the stand-in portal did not start")
        else:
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
    for f in failures:
        print("FAIL", f)
    print("ok" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

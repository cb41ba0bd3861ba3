#!/usr/bin/env python3
"""The program as the desktop meets it, on a private session bus: the colour scheme and text
scale from a stand-in Settings portal, and files handed over by D-Bus activation."""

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
// Tells the harness the first state is read: only then does it change the setting.
await MRV.workshop.bridge.call('write', { path: 'first-read', text: '' });
for (let i = 0; i < 2500 && (dark() === first.dark || bg() === first.bg); i++) await new Promise(r => setTimeout(r, 10));
return JSON.stringify({ first, then: { dark: dark(), bg: bg() } });
"""


TEXT_JS = """
const sleep = ms => new Promise(r => setTimeout(r, ms));
const size = sel => { const e = document.querySelector(sel); return e ? parseFloat(getComputedStyle(e).fontSize) : null; };
const look = () => {
  const bar = document.querySelector('.toolbar');
  const wrapped = bar ? [...bar.querySelectorAll('button')].filter(b => b.scrollHeight > b.clientHeight + 1) : [];
  return { body: size('body'), button: size('.toolbar button'), compact: bar ? bar.classList.contains('compact') : null, fits: bar ? bar.scrollWidth <= bar.clientWidth + 1 : null,
           wrapped: wrapped.map(b => b.getAttribute('aria-label') || b.textContent) };
};
const first = look();
// A torn-off monitor, a pop-up window of its own, follows the scale too.
const pop = window.open('tearoff.html#monitor', 'mrv-tearoff-monitor');
const popSize = () => { try { return parseFloat(getComputedStyle(pop.document.body).fontSize); } catch (e) { return null; } };
const loaded = () => { try { return pop.location.pathname.endsWith('tearoff.html') && pop.document.readyState === 'complete'; } catch (e) { return false; } };
for (let i = 0; i < 300 && !loaded(); i++) await sleep(10);
first.pop = popSize();
await MRV.workshop.bridge.call('write', { path: 'first-read', text: '' });
for (let i = 0; i < 2500 && look().body === first.body; i++) await sleep(10);
// The toolbar refits on the next frames.
await sleep(500);
const then = look();
then.pop = popSize();
if (pop) pop.close();
return JSON.stringify({ first, then });
"""


def run_with_portal(a, failures, js, portal_args, change, size=None):
    """Runs the program against the stand-in portal (started with `portal_args`) in a window
    of `size` (width, height; None for the default), tells the portal `change` once the
    page's script has read its first state, and returns what the script reported, or None."""
    r = run_shell.Run(a.program, test_js=js)
    if size:
        state = pathlib.Path(r.env["XDG_STATE_HOME"]) / "morvane"
        state.mkdir(parents=True, exist_ok=True)
        (state / "windows.ini").write_text(f"[mrv-main]\nwidth={size[0]}\nheight={size[1]}\nmaximized=false\n")
    daemon, address = run_shell.private_bus(r.home)
    portal = None
    try:
        r.env["DBUS_SESSION_BUS_ADDRESS"] = address
        portal = subprocess.Popen(["/usr/bin/python3", str(HERE / "fake_portal.py"), address, *portal_args],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if portal.stdout.readline().strip() != "ready":
            failures.append("the stand-in portal did not start")
            return None
        r.start()
        # The self-test script reads the first state, says so with a file in the work folder,
        # then waits for a change; a loaded machine may start it late.
        marker = r.home / "Documents" / "Morvane" / "first-read"
        deadline = time.time() + run_shell.SELFTEST_DELAY + 90
        while not marker.exists() and r.proc.poll() is None and time.time() < deadline:
            time.sleep(0.1)
        if not marker.exists():
            failures.append("the page's script did not read its first state")
        portal.stdin.write(change + "\n")
        portal.stdin.flush()
        if portal.stdout.readline().strip() != "changed " + change:
            failures.append("the stand-in portal did not announce the change")
        r.finish(timeout=60)
        line = run_shell.selftest_line(r, failures)
        return json.loads(line[len("SELFTEST "):]) if line else None
    finally:
        if portal:
            portal.stdin.close()
            portal.wait(timeout=10)
        daemon.terminate()
        daemon.wait(timeout=10)


def scenario_portal(a, failures):
    """The portal says "prefer dark": the workshop page starts dark. It switches to "prefer
    light" while the window is open: the page turns light."""
    got = run_with_portal(a, failures, JS, ["1"], "2")
    if got:
        if got["first"]["dark"] is not True:
            failures.append(f"the page did not start dark: {got}")
        if got["then"]["dark"] is not False or got["then"]["bg"] == got["first"]["bg"]:
            failures.append(f"the page did not turn light: {got}")


def scenario_textscale(a, failures):
    """The page's 14 px text starts at the portal's text scale and follows it while the
    window is open, and the toolbar keeps to one line: in the smallest window the text grows
    and the toolbar stays within its width with no label wrapped; in a wider one the text
    shrinks back and the toolbar's icons give way to labels again. A pop-up window (a
    torn-off monitor) follows the scale as well."""
    cases = [
        # window, scale at start, scale after, whether the toolbar is icons after
        ((1024, 600), 1.25, 1.5, None),
        ((1280, 800), 1.6, 1.1, False),
    ]
    for size, start, after, compact in cases:
        got = run_with_portal(a, failures, TEXT_JS, ["0", str(start)], f"text {after}", size=size)
        if not got:
            continue
        first, then = got["first"], got["then"]
        where = f"{size[0]}x{size[1]}, {start} then {after}: {got}"
        if first["body"] is None or abs(first["body"] - 14 * start) > 0.5:
            failures.append(f"the page's text did not start at the desktop's scale: {where}")
        if then["body"] is None or abs(then["body"] - 14 * after) > 0.5:
            failures.append(f"the page's text did not follow the new scale: {where}")
        if then["button"] is None or abs(then["button"] / first["button"] - after / start) > 0.02:
            failures.append(f"the toolbar's text did not follow the scale: {where}")
        if not first["pop"] or not then["pop"] or abs(then["pop"] / first["pop"] - after / start) > 0.02:
            failures.append(f"the pop-up's text did not follow the scale: {where}")
        if then["fits"] is not True or then["wrapped"]:
            failures.append(f"the toolbar does not keep to one line: {where}")
        if compact is not None and then["compact"] is not compact:
            failures.append(f"the toolbar did not return to labels: {where}")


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


SCENARIOS = {"portal": scenario_portal, "textscale": scenario_textscale, "activation": scenario_activation}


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

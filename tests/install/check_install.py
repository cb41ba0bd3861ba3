#!/usr/bin/env python3
"""Checks of the installed program: the layout `cmake --install` makes (with the desktop
validators), and the Debian package, unpacked into a temporary root and started there."""

import argparse
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
import run_shell  # noqa: E402  (the e2e tests' program runner)

APP_ID = "app.morvane.workshop"
BUNDLE = pathlib.Path("lib/morvane/Morvane.app")
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]


def run(cmd, failures, what, **kw):
    p = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if p.returncode != 0:
        failures.append(f"{what}: exit {p.returncode}\n{p.stdout}{p.stderr}")
    return p


def png_size(path):
    data = path.read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def check_bundle(prefix, failures):
    """The bundle and its command link, as the program needs them."""
    bundle = prefix / BUNDLE
    link = prefix / "bin/morvane"
    if not link.is_symlink() or os.path.isabs(os.readlink(link)):
        failures.append(f"{link} is not a relative link")
    elif link.resolve() != (bundle / "bin/morvane").resolve():
        failures.append(f"{link} points to {link.resolve()}")
    for part in ["bin/morvane", "Info.json", "Resources/page/index.html", "signature/manifest.json"]:
        if not (bundle / part).is_file():
            failures.append(f"missing {BUNDLE / part}")
    if not os.access(bundle / "bin/morvane", os.X_OK):
        failures.append("the program is not executable")
    if not list((bundle / "lib/webext").glob("*.so")):
        failures.append("no web-process extension in the bundle")


def scenario_layout(a, failures):
    with tempfile.TemporaryDirectory(prefix="mrv-install-") as tmp:
        tmp = pathlib.Path(tmp)
        prefix = tmp / "prefix"
        run(["cmake", "--install", a.build, "--prefix", str(prefix)], failures, "cmake --install")
        if failures:
            return
        check_bundle(prefix, failures)
        run([a.sign, "verify", str(prefix / BUNDLE)], failures, "the installed bundle's seal")

        desktop = prefix / "share/applications" / f"{APP_ID}.desktop"
        p = run(["desktop-file-validate", str(desktop)], failures, "desktop-file-validate")
        if p.stdout.strip():
            failures.append(f"desktop-file-validate says:\n{p.stdout}")
        entry = desktop.read_text()
        for line in ["Exec=morvane %F", f"Icon={APP_ID}", "Categories=Development;Electronics;",
                     "MimeType=text/x-arduino;"]:
            if line not in entry.splitlines():
                failures.append(f"desktop entry lacks {line!r}")
        if not re.search(r"^Comment\[ko\]=.+", entry, re.M) or not re.search(r"^Comment=.+", entry, re.M):
            failures.append("desktop entry lacks an English or Korean comment")

        # The metainfo as installed (this build's settings) and as a build with a site
        # writes it (home page and screenshot), both through the validator.
        info = json.loads((prefix / BUNDLE / "Info.json").read_text())
        installed = prefix / "share/metainfo" / f"{APP_ID}.metainfo.xml"
        with_site = tmp / "site" / f"{APP_ID}.metainfo.xml"
        run(["cmake", f"-DIN={a.source}/resources/desktop/{APP_ID}.metainfo.xml.in", f"-DOUT={with_site}",
             "-DSITE=https://example.test", "-DVERSION=2.5", "-DDATE=2024-05-06",
             "-P", f"{a.source}/cmake/scripts/render_metainfo.cmake"], failures, "rendering the metainfo")
        for meta in [installed, with_site]:
            run(["appstreamcli", "validate", "--no-net", "--pedantic", str(meta)], failures,
                f"appstreamcli validate {meta}")
        text = installed.read_text()
        if f'<release version="{info["CFBundleShortVersionString"]}" date="' not in text:
            failures.append("the metainfo's release is not the bundle's version")
        if 'type="oars-1.1"' not in text:
            failures.append("no OARS content rating")
        site_text = with_site.read_text() if with_site.exists() else ""
        for part in ['<release version="2.5" date="2024-05-06"/>',
                     "<image>https://example.test/craft/arduino/app/screenshot.png</image>",
                     '<url type="homepage">https://example.test/craft/arduino/</url>']:
            if part not in site_text:
                failures.append(f"metainfo of a site build lacks {part}")

        if not (prefix / "share/man/man1/morvane.1").is_file():
            failures.append("no manual page")

        icons = prefix / "share/icons/hicolor"
        if not (icons / "scalable/apps" / f"{APP_ID}.svg").is_file():
            failures.append("no scalable icon")
        for size in ICON_SIZES:
            png = icons / f"{size}x{size}/apps/{APP_ID}.png"
            got = png_size(png) if png.is_file() else None
            if got != (size, size):
                failures.append(f"icon {png.relative_to(prefix)}: {got}")

        # The desktop's own tool must map *.ino files to the type the entry opens.
        mime = tmp / "mime"
        shutil.copytree(prefix / "share/mime", mime)
        run(["update-mime-database", str(mime)], failures, "update-mime-database")
        globs = (mime / "globs2").read_text() if (mime / "globs2").exists() else ""
        if not re.search(r"^\d+:text/x-arduino:\*\.ino$", globs, re.M):
            failures.append(f"*.ino is not text/x-arduino:\n{globs}")


def mapped_extensions(pids):
    paths = set()
    for pid in pids:
        try:
            maps = pathlib.Path(f"/proc/{pid}/maps").read_text()
        except OSError:
            continue
        for line in maps.splitlines():
            if "libmorvane_webext" in line:
                paths.add(line.split(None, 5)[-1])
    return paths


def clean_copy(source, dest, failures):
    """The tree as a clean clone has it: the files git tracks (as they are in the working
    tree), committed afresh at a known time so the package's version is known."""
    p = run(["git", "-C", source, "ls-files", "-z"], failures, "git ls-files")
    for name in p.stdout.split("\0"):
        src = pathlib.Path(source) / name
        if not name or not (src.is_file() or src.is_symlink()):
            continue
        (dest / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(src, dest / name, follow_symlinks=False)
    env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.test", GIT_COMMITTER_NAME="t",
               GIT_COMMITTER_EMAIL="t@example.test", GIT_AUTHOR_DATE="2024-05-06T07:08:09Z",
               GIT_COMMITTER_DATE="2024-05-06T07:08:09Z")
    for cmd in [["git", "init", "-q"], ["git", "add", "-A"], ["git", "commit", "-q", "-m", "copy"]]:
        run(cmd, failures, " ".join(cmd), cwd=dest, env=env)
    return env


def dep5_problems(text):
    """What makes a Debian copyright file not machine-readable: its header, and every
    files paragraph's copyright and licence, each licence's text given somewhere."""
    problems = []
    paras = [p for p in re.split(r"\n\s*\n", text.strip()) if p.strip()]
    parsed = []
    for para in paras:
        fields = {}
        last = None
        for line in para.splitlines():
            if line.startswith((" ", "\t")) and last:
                fields[last] += "\n" + line.strip()
            elif ":" in line:
                last, _, value = line.partition(":")
                fields[last] = value.strip()
            else:
                problems.append(f"not a field: {line!r}")
        parsed.append(fields)
    if not parsed or parsed[0].get("Format") != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/":
        problems.append("no DEP-5 Format header")
    texts = {p["License"].split("\n")[0] for p in parsed[1:] if "Files" not in p and "License" in p}
    files = [p for p in parsed[1:] if "Files" in p]
    if not files or files[0]["Files"] != "*":
        problems.append("the first files paragraph is not Files: *")
    for p in files:
        if not p.get("Copyright"):
            problems.append(f"no copyright for {p['Files']}")
        short, _, body = p.get("License", "").partition("\n")
        if not short or (not body and short not in texts):
            problems.append(f"licence of {p['Files']} ({short!r}) without its text")
    if "rights reserved" in text.lower():
        problems.append("'All rights reserved' in a free licence's copyright")
    return problems


def elf_hardening(path, failures, fortified):
    """What lintian's hardening tags look at, read from the file itself. Fortified
    functions show only in a file that calls a function that has a checked form."""
    dyn = run(["readelf", "-d", "-l", "-h", "--dyn-syms", "-W", str(path)], failures, f"readelf {path}").stdout
    checks = [("position independent", r"Type:\s+DYN"), ("relro", r"GNU_RELRO"),
              ("bound now", r"\(FLAGS\).*\bNOW\b|\(FLAGS_1\).*\bNOW\b"), ("stack protector", r"__stack_chk_fail")]
    if fortified:
        checks.append(("fortified functions", r"__(?!stack_chk)\w+_chk\b"))
    for what, pattern in checks:
        if not re.search(pattern, dyn):
            failures.append(f"{path.name} is not {what}")


def scenario_package(a, failures):
    with tempfile.TemporaryDirectory(prefix="mrv-package-") as tmp:
        tmp = pathlib.Path(tmp)
        src = tmp / "src"
        src.mkdir()
        env = clean_copy(a.source, src, failures)
        if failures:
            return
        # Exactly as the README says, in the copy.
        p = run(["scripts/package.sh"], failures, "scripts/package.sh", cwd=src)
        if failures:
            return
        deb = pathlib.Path(p.stdout.strip().splitlines()[-1])
        if deb.parent != src / "build-release":
            failures.append(f"package at {deb}")
        fields = run(["dpkg-deb", "-f", str(deb)], failures, "dpkg-deb -f").stdout
        head = run(["git", "rev-parse", "--short=10", "HEAD"], failures, "git rev-parse", cwd=src).stdout.strip()
        release = json.loads((src / "build-release/Morvane.app/Info.json").read_text())["CFBundleShortVersionString"]
        for field, pattern in [("Depends", r"libwebkitgtk-6\.0-4"), ("Depends", r"libgtk-4-1"),
                               ("Recommends", r"xdg-desktop-portal"), ("Maintainer", r".+ <.+@.+>"),
                               ("Version", "^" + re.escape(f"{release}+git20240506.070809.{head}-1") + "$"),
                               ("Description", r".+")]:
            m = re.search(rf"^{field}: (.*)$", fields, re.M)
            if not m or not re.search(pattern, m.group(1)):
                failures.append(f"{field} does not match {pattern}: {m.group(1) if m else None}")
        m = re.search(r"^Recommends: (.*)$", fields, re.M)
        if m and "gstreamer" in m.group(1):
            failures.append(f"recommends what the web engine already depends on: {m.group(1)}")
        # A later commit's package upgrades this one.
        run(["git", "commit", "-q", "--allow-empty", "-m", "later"], failures, "git commit", cwd=src,
            env=dict(env, GIT_COMMITTER_DATE="2024-05-06T07:08:10Z"))
        later = run([str(src / "scripts/package_version.sh"), release, str(src)], failures,
                    "package_version.sh").stdout.strip()
        version = re.search(r"^Version: (.*)$", fields, re.M)
        if version and subprocess.run(["dpkg", "--compare-versions", later, "gt", version.group(1)]).returncode:
            failures.append(f"{later} does not upgrade {version.group(1)}")
        lint = run(["lintian", "--display-info", "--fail-on", "error", str(deb)], failures, "lintian")
        tags = [l for l in lint.stdout.splitlines() if "hardening" in l]
        if tags:
            failures.append("lintian's hardening tags:\n" + "\n".join(tags))

        root = tmp / "root"
        run(["dpkg-deb", "-x", str(deb), str(root)], failures, "dpkg-deb -x")
        if failures:
            return
        check_bundle(root / "usr", failures)
        usr = root / "usr"
        desktop = usr / "share/applications" / f"{APP_ID}.desktop"
        p = run(["desktop-file-validate", str(desktop)], failures, "desktop-file-validate")
        if p.stdout.strip():
            failures.append(f"desktop-file-validate says:\n{p.stdout}")
        run(["appstreamcli", "validate", "--no-net", "--pedantic", str(usr / "share/metainfo" / f"{APP_ID}.metainfo.xml")],
            failures, "appstreamcli validate")
        entry = desktop.read_text().splitlines()
        for line in ["StartupWMClass=Morvane", "DBusActivatable=true", "X-GNOME-SingleWindow=true"]:
            if line not in entry:
                failures.append(f"desktop entry lacks {line!r}")
        service = usr / "share/dbus-1/services" / f"{APP_ID}.service"
        want = f"[D-BUS Service]\nName={APP_ID}\nExec=/usr/bin/morvane --gapplication-service\n"
        if not service.is_file() or service.read_text() != want:
            failures.append(f"D-Bus service file: {service.read_text() if service.is_file() else None!r}")
        if not (usr / "share/icons/hicolor/symbolic/apps" / f"{APP_ID}-symbolic.svg").is_file():
            failures.append("no symbolic icon")
        if "<project_license>MIT</project_license>" not in (usr / "share/metainfo" / f"{APP_ID}.metainfo.xml").read_text():
            failures.append("the metainfo does not state the MIT licence")
        copyright = usr / "share/doc/morvane/copyright"
        text = copyright.read_text() if copyright.is_file() else ""
        failures.extend(f"copyright: {p}" for p in dep5_problems(text))
        notices = usr / BUNDLE / "Resources/third-party-notices.txt"
        if not notices.is_file() or "Marijn Haverbeke" not in notices.read_text() or "Niels Lohmann" not in notices.read_text():
            failures.append("the bundle lacks the third-party notices")
        elf_hardening(usr / BUNDLE / "bin/morvane", failures, fortified=True)
        for elf in sorted((usr / BUNDLE / "lib/webext").glob("*.so")):
            elf_hardening(elf, failures, fortified=False)
        for args, code, pattern in [(["--version"], 0, r"^Morvane \S+"), (["--help"], 0, r"--version"),
                                    (["--no-such-option"], 2, r"--no-such-option")]:
            r = subprocess.run([str(usr / "bin/morvane"), *args], capture_output=True, text=True, timeout=30)
            if r.returncode != code or not re.search(pattern, r.stdout + r.stderr, re.M):
                failures.append(f"morvane {' '.join(args)}: exit {r.returncode}\n{r.stdout}{r.stderr}")
        # A version only this copy carries: the page must report it, so the program read
        # the unpacked bundle, not the build folder's.
        info_file = root / "usr" / BUNDLE / "Info.json"
        info = json.loads(info_file.read_text())
        info["CFBundleShortVersionString"] = "9.8.7-unpacked"
        info_file.write_text(json.dumps(info))

        js = """
const until = async (p) => { for (let i = 0; i < 1500 && !p(); i++) await new Promise(r => setTimeout(r, 10)); };
let info = null;
const pageReply = window.__mrvRes;
window.__mrvRes = (id, result) => { if (id === 'install-check') info = result; else if (pageReply) pageReply(id, result); };
window.webkit.messageHandlers.mrv.postMessage({ op: 'info', id: 'install-check' });
await until(() => info);
return JSON.stringify({ href: location.href, mac: window.MRV_MAC, info: info, workshop: !!window.MRV });
"""
        r = run_shell.Run(str(root / "usr/bin/morvane"), test_js=js).start()
        extensions = set()
        deadline = time.time() + run_shell.SELFTEST_DELAY + 40
        while r.proc.poll() is None and time.time() < deadline:
            extensions |= mapped_extensions(run_shell.descendants(r.proc.pid))
            time.sleep(0.5)
        r.finish(timeout=max(1, deadline - time.time()))
        line = run_shell.selftest_line(r, failures)
        if line is None:
            return
        got = json.loads(line[len("SELFTEST "):])
        work = str(r.home / "Documents" / "Morvane")
        if got["href"] != "morvane://localhost/index.html":
            failures.append(f"not the bundled page: {got['href']}")
        if not got.get("workshop"):
            failures.append("the workshop page did not start")
        if got.get("mac") != {"ver": "9.8.7-unpacked", "build": int(info["CFBundleVersion"]), "work": work}:
            failures.append(f"bootstrap object {got.get('mac')}")
        if not isinstance(got.get("info"), dict) or got["info"].get("ok") is not True:
            failures.append(f"the bridge did not answer: {got.get('info')}")
        expected = str((root / "usr" / BUNDLE / "lib/webext").resolve())
        if not extensions or any(not e.startswith(expected + "/") for e in extensions):
            failures.append(f"web processes loaded the extension from {sorted(extensions)}, expected {expected}")


SCENARIOS = {"layout": scenario_layout, "package": scenario_package}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("scenario", choices=sorted(SCENARIOS))
    p.add_argument("--build", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--sign", required=True, help="the signing tool")
    a = p.parse_args()
    failures = []
    SCENARIOS[a.scenario](a, failures)
    for f in failures:
        print("FAIL", f)
    print("ok" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""Drives clangd directly over its pipes, the way the program starts it: for the examples
test and as the reference the code-help benchmark prints beside the program's figures."""

import json
import os
import pathlib
import select
import shutil
import subprocess
import time

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"


def database(sketch, build, fqbn="arduino:avr:uno", tool=FIXTURES / "arduino-cli"):
    """Runs the tool's compilation-database step; returns the generated file's path."""
    subprocess.run([str(tool), "compile", "--fqbn", fqbn, "--only-compilation-database", "--build-path",
                    str(build), "--format", "json", str(sketch)], check=True, capture_output=True, timeout=60,
                   cwd=str(pathlib.Path(build).parent))
    return pathlib.Path(build) / "sketch" / (pathlib.Path(sketch).name + ".ino.cpp")


def compilers(build):
    db = json.loads((pathlib.Path(build) / "compile_commands.json").read_text())
    out = []
    for e in db:
        c = e["arguments"][0] if "arguments" in e else e["command"].split()[0]
        if c.startswith("/") and c not in out:
            out.append(c)
    return out


class Clangd:
    """One clangd with the program's arguments, spoken to in LSP."""

    def __init__(self, build):
        exe = shutil.which("clangd")
        args = [exe, f"--compile-commands-dir={build}", "-j=1", "--background-index", "--fallback-style=LLVM",
                "--header-insertion=never", "--pch-storage=memory", "--log=error"]
        drivers = compilers(build)
        if drivers:
            args.append("--query-driver=" + ",".join(drivers))
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     cwd=str(build))
        self.buf = b""
        self.next = 1
        self.waiting = []  # messages read but not yet taken

    def send(self, msg):
        body = json.dumps(msg).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.proc.stdin.flush()

    def request(self, method, params):
        rid = self.next
        self.next += 1
        self.send({"jsonrpc": "2.0", "id": rid, "method": method, "params": params})
        return rid

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def _read_one(self, deadline):
        while True:
            head, sep, rest = self.buf.partition(b"\r\n\r\n")
            if sep:
                length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length")][0].split(b":")[1])
                if len(rest) >= length:
                    self.buf = rest[length:]
                    return json.loads(rest[:length])
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 1 << 16)
                if not chunk:
                    return None
                self.buf += chunk

    def wait(self, match, timeout=30):
        """The first message `match` accepts (earlier unmatched ones are kept)."""
        for i, m in enumerate(self.waiting):
            if match(m):
                return self.waiting.pop(i)
        deadline = time.monotonic() + timeout
        while True:
            m = self._read_one(deadline)
            if m is None:
                return None
            if match(m):
                return m
            self.waiting.append(m)

    def initialize(self, root):
        rid = self.request("initialize", {"processId": None, "rootUri": "file://" + str(root), "capabilities": {}})
        self.wait(lambda m: m.get("id") == rid)
        self.notify("initialized", {})

    def open(self, path, text, version=1):
        self.notify("textDocument/didOpen", {"textDocument": {"uri": "file://" + str(path), "languageId": "cpp",
                                                               "version": version, "text": text}})

    def change(self, path, text, version):
        self.notify("textDocument/didChange", {"textDocument": {"uri": "file://" + str(path), "version": version},
                                               "contentChanges": [{"text": text}]})

    def diagnostics(self, path, timeout=30, version=None):
        uri = "file://" + str(path)

        def match(m):
            if m.get("method") != "textDocument/publishDiagnostics" or m["params"]["uri"] != uri:
                return False
            return version is None or m["params"].get("version") == version
        m = self.wait(match, timeout)
        return None if m is None else m["params"]["diagnostics"]

    def rss_mb(self):
        for line in pathlib.Path(f"/proc/{self.proc.pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
        return 0.0

    def close(self):
        try:
            self.proc.kill()
        finally:
            self.proc.wait(timeout=10)

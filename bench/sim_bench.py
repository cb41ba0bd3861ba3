"""Figures of the simulator program (see sim_bench.sh)."""

import argparse
import json
import os
import pathlib
import select
import statistics
import subprocess
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIXTURES = ROOT / "tests" / "fixtures" / "sim"

# The bare core: the same firmware in a loop with nothing around it.
BARE = r"""
#include <simavr/sim_avr.h>
#include <simavr/sim_hex.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
int main(int argc, char** argv) {
    avr_t* a = avr_make_mcu_by_name("atmega328p");
    avr_init(a);
    a->frequency = 16000000;
    uint32_t size, start;
    uint8_t* code = read_ihex_file(argv[1], &size, &start);
    avr_loadcode(a, code, size, 0);
    double seconds = atof(argv[2]);
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    while (a->cycle < (avr_cycle_count_t)(16000000 * seconds))
        avr_run(a);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    printf("%f\n", seconds / ((t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9));
    return 0;
}
"""


def build_firmware(tmp, name):
    elf = tmp / f"{name}.elf"
    hexf = tmp / f"{name}.hex"
    subprocess.run(["avr-gcc", "-mmcu=atmega328p", "-DF_CPU=16000000UL", "-Os", "-o", elf, FIXTURES / f"{name}.c"],
                   check=True)
    subprocess.run(["avr-objcopy", "-O", "ihex", "-R", ".eeprom", elf, hexf], check=True)
    return hexf


class Sim:
    def __init__(self, exe, free=False):
        self.p = subprocess.Popen([exe] + (["--free"] if free else []), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.buf = b""
        self.port = self.next("ready", 5)["port"]
        self.fd = None

    def send(self, line):
        self.p.stdin.write((line + "\n").encode())
        self.p.stdin.flush()

    def next(self, ev, timeout):
        end = time.monotonic() + timeout
        while True:
            while b"\n" in self.buf:
                line, self.buf = self.buf.split(b"\n", 1)
                j = json.loads(line)
                if j.get("ev") == ev:
                    return j
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError(ev)
            r, _, _ = select.select([self.p.stdout], [], [], left)
            if r:
                self.buf += os.read(self.p.stdout.fileno(), 65536)

    def open_port(self):
        self.fd = os.open(self.port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)

    def drain(self):
        try:
            return os.read(self.fd, 65536)
        except BlockingIOError:
            return b""

    def rss_kb(self):
        for line in open(f"/proc/{self.p.pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        return -1

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
        self.send("quit")
        self.p.wait(5)


def speeds(sim, seconds, read_port):
    """Speed events over `seconds`, reading the port all along when asked."""
    out = []
    behind = 0
    end = time.monotonic() + seconds
    sim.next("speed", 3)  # the first second includes the start
    while time.monotonic() < end:
        if read_port:
            sim.drain()
        try:
            ev = sim.next("speed", 0.05)
            out.append(ev["speed"])
            behind = max(behind, ev["behind"])
        except TimeoutError:
            pass
    return out, behind


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--seconds", type=float, default=5)
    args = ap.parse_args()
    exe = pathlib.Path(args.build) / "Morvane.app" / "bin" / "morvane-sim"
    with tempfile.TemporaryDirectory() as d:
        tmp = pathlib.Path(d)
        bare = tmp / "bare"
        (tmp / "bare.c").write_text(BARE)
        subprocess.run(["gcc", "-O2", "-I/usr/include/simavr", tmp / "bare.c", "-o", bare, "-lsimavr"], check=True)
        for name in ("blink", "echo"):
            hexf = build_firmware(tmp, name)
            ref = float(subprocess.run([bare, hexf, str(args.seconds)], capture_output=True, text=True,
                                       check=True).stdout)
            sim = Sim(exe, free=True)
            sim.open_port()
            sim.send(f"load {hexf}")
            sim.next("loaded", 5)
            free, _ = speeds(sim, args.seconds, True)
            sim.close()

            sim = Sim(exe)
            sim.open_port()
            sim.send(f"load {hexf}")
            sim.next("loaded", 5)
            paced, behind = speeds(sim, args.seconds, True)
            rss = sim.rss_kb()
            sim.close()
            print(f"{name}: bare core free-running {ref:.2f}x | morvane-sim free-running "
                  f"{statistics.median(free):.2f}x ({statistics.median(free) / ref:.2f} of the bare core) | "
                  f"paced median {statistics.median(paced):.3f}x, lowest {min(paced):.3f}x, "
                  f"most behind {behind} ms | resident {rss / 1024:.1f} MB")

        # Load to the first serial line, port already open (as after an upload with the monitor on).
        hexf = tmp / "echo.hex"
        times = []
        for _ in range(5):
            sim = Sim(exe)
            sim.open_port()
            time.sleep(0.05)
            t0 = time.monotonic()
            sim.send(f"load {hexf}")
            got = b""
            while b"\n" not in got and time.monotonic() - t0 < 5:
                select.select([sim.fd], [], [], 0.5)
                got += sim.drain()
            times.append((time.monotonic() - t0) * 1000)
            sim.close()
        print(f"load -> first serial line: median {statistics.median(times):.1f} ms "
              f"(runs: {', '.join(f'{t:.1f}' for t in times)})")


if __name__ == "__main__":
    main()

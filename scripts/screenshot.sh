#!/usr/bin/env bash
# Starts Morvane on a virtual display with a fresh home folder holding a demo sketch and
# the test stand-in of the board tool, opens the sketch in the workshop, compiles it, saves
# a picture of the screen and quits.
# Usage: scripts/screenshot.sh [OUT.png] [BUILD_DIR] [light|dark|first-run|serial|serial-dark] [WIDTHxHEIGHT]
# The window has the size given (default 1100x760), and the picture is of the window.
# The serial modes show the monitor with the plotter beside it, fed by a board on a
# pseudo-terminal (tests/e2e/serial_board.py).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/build/screenshot.png}")"
build="${2:-$root/build}"
mode="${3:-light}"
size="${4:-1100x760}"
if ! [[ $size =~ ^([0-9]+)x([0-9]+)$ ]]; then
  echo "size must be WIDTHxHEIGHT: $size" >&2
  exit 2
fi
width="${BASH_REMATCH[1]}"
height="${BASH_REMATCH[2]}"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.local/state/morvane"
printf '[mrv-main]\nwidth=%s\nheight=%s\nmaximized=false\n' "$width" "$height" > "$home/.local/state/morvane/windows.ini"
sketch="$home/Documents/Morvane/Blink"
mkdir -p "$sketch" "$home/Documents/Morvane/Fade" "$home/Documents/Morvane/ServoSweep"
cat > "$sketch/Blink.ino" <<'INO'
// 내장 LED를 1초마다 켜고 끄는 스케치
#include "pins.h"

const unsigned long interval = 1000;  // 밀리초
unsigned long lastChange = 0;
bool ledOn = false;

void setup() {
  pinMode(LED_PIN, OUTPUT);
  Serial.begin(115200);
  Serial.println("안녕하세요, Morvane!");
}

void loop() {
  unsigned long now = millis();
  if (now - lastChange >= interval) {
    lastChange = now;
    ledOn = !ledOn;
    digitalWrite(LED_PIN, ledOn ? HIGH : LOW);
    Serial.print("LED: ");
    Serial.println(ledOn ? "켜짐" : "꺼짐");
  }
}
INO
printf '#pragma once\n\n#define LED_PIN LED_BUILTIN\n' > "$sketch/pins.h"
printf 'default_fqbn: arduino:avr:uno\n' > "$sketch/sketch.yaml"
printf 'void setup() {}\nvoid loop() {}\n' > "$home/Documents/Morvane/Fade/Fade.ino"
printf 'void setup() {}\nvoid loop() {}\n' > "$home/Documents/Morvane/ServoSweep/ServoSweep.ino"
printf 'arduino:avr\n' > "$home/Documents/Morvane/.stand-in-cores"
if [ "$mode" != first-run ]; then
  mkdir -p "$home/.local/bin"
  cp "$root/tests/fixtures/arduino-cli" "$home/.local/bin/arduino-cli"
fi
theme=Adwaita
case $mode in *dark) theme=Adwaita:dark ;; esac
board_pid=
if [[ $mode == serial* ]]; then
  python3 "$root/tests/e2e/serial_board.py" --path-file "$home/port" --seconds 60 &
  board_pid=$!
  trap 'kill $board_pid 2>/dev/null || true; rm -rf "$home"' EXIT
  for _ in $(seq 50); do [ -s "$home/port" ] && break; sleep 0.1; done
  printf 'default_fqbn: arduino:avr:uno\ndefault_port: %s\n' "$(cat "$home/port")" > "$sketch/sketch.yaml"
fi
# The page is driven by the self-test script (which starts 12 s after launch); the picture
# is taken while the script waits, once it has said it is ready.
js="
if ('$mode'.startsWith('serial')) {
  await MRV.CMDS.open('Blink');
  MRV.workshop.layout.showBottomTab('monitor');
  if (innerHeight > 700) document.querySelector('section.bottom').style.height = '360px';
  const press = (name) => document.querySelector('button[aria-label=\"' + name + '\"]').click();
  press('플로터 함께 보기');
  press('시간 표시');
  const baud = document.querySelector('select[aria-label=\"전송 속도\"]');
  baud.value = '115200';
  baud.dispatchEvent(new Event('change'));
  await MRV.workshop.serial.connect();
  await MRV.workshop.bridge.call('monSend', { text: '!go' });
  const input = document.querySelector('input[aria-label=\"보낼 글\"]');
  input.value = 'LED 켜';
  // A few seconds of readings, at most ten.
  for (let i = 0; i < 100 && MRV.workshop.serial.plot.ring.length < 200; i++) await new Promise((r) => setTimeout(r, 100));
} else if ('$mode' !== 'first-run') {
  await MRV.CMDS.open('Blink');
  await MRV.workshop.build('compile');
} else {
  await MRV.CMDS.open('Blink');
}
await new Promise((r) => requestAnimationFrame(r));
await MRV.workshop.bridge.call('write', { path: '.shot-ready', text: '' });
await new Promise((r) => setTimeout(r, 8000));
return 'ok';"
exec xvfb-run -a -n 700 -s "-screen 0 $((width + 180))x$((height + 100))x24 -nolisten tcp" bash -c '
  set -eu
  HOME="$1" GTK_THEME="$4" MRV_TEST_JS="$5" DBUS_SESSION_BUS_ADDRESS="unix:path=$1/no-bus" "$2" --selftest >/dev/null 2>&1 &
  pid=$!
  # Taken once the page says it is ready (at most a minute), after one more second to paint.
  for _ in $(seq 600); do [ -e "$1/Documents/Morvane/.shot-ready" ] && break; sleep 0.1; done
  sleep 1
  import -window root -crop "$6+0+0" "$3"
  wait "$pid"
' screenshot "$home" "$build/Morvane.app/bin/morvane" "$out" "$theme" "$js" "$size"

// Examples: a few sketches written for Morvane that ship inside the page, and where an
// opened example goes in the work folder. Opening always makes a new sketch; the shipped
// text is never changed.
import { basename } from './paths';

export interface Example {
  /** The folder and main-file name, and what the new sketch is called when it is free. */
  id: string;
  /** Its accessible name. */
  title: string;
  about: string;
  /** File name → text; `<id>.ino` is the main file. */
  files: Record<string, string>;
}

export const EXAMPLES: readonly Example[] = [
  {
    id: 'Blink',
    title: 'LED 깜빡이기',
    about: '보드에 붙은 LED를 1초마다 켰다 꺼요.',
    files: {
      'Blink.ino': `// 보드에 붙은 LED를 1초마다 켰다 꺼요.
// 연결: 따로 없어요 — 보드에 붙은 LED(LED_BUILTIN, 우노는 13번 핀)를 써요.

void setup() {
  pinMode(LED_BUILTIN, OUTPUT);   // LED 핀을 출력으로
}

void loop() {
  digitalWrite(LED_BUILTIN, HIGH); // 켜기
  delay(1000);
  digitalWrite(LED_BUILTIN, LOW);  // 끄기
  delay(1000);
}
`,
    },
  },
  {
    id: 'Fade',
    title: 'LED 밝기 바꾸기',
    about: 'PWM으로 9번 핀의 LED를 천천히 밝게, 다시 어둡게 해요.',
    files: {
      'Fade.ino': `// PWM으로 9번 핀의 LED를 천천히 밝게, 다시 어둡게 해요.
// LED(+ 220Ω 저항)를 9번 핀과 GND 사이에 연결하세요.

const int LED_PIN = 9;
int brightness = 0;
int step = 5;

void setup() {
  pinMode(LED_PIN, OUTPUT);
}

void loop() {
  analogWrite(LED_PIN, brightness);
  brightness += step;
  if (brightness <= 0 || brightness >= 255) {
    step = -step;                  // 끝에 닿으면 방향을 바꿔요
  }
  delay(30);
}
`,
    },
  },
  {
    id: 'Button',
    title: '버튼으로 LED 켜기',
    about: '2번 핀의 버튼을 누르는 동안 LED가 켜져요.',
    files: {
      'Button.ino': `// 2번 핀의 버튼을 누르는 동안 LED가 켜져요.
// 연결: 버튼 한쪽은 2번 핀, 다른 쪽은 GND에 연결하세요 (내부 풀업 저항을 써요).

const int BUTTON_PIN = 2;

void setup() {
  pinMode(BUTTON_PIN, INPUT_PULLUP);
  pinMode(LED_BUILTIN, OUTPUT);
}

void loop() {
  bool pressed = digitalRead(BUTTON_PIN) == LOW;  // 풀업이라 누르면 LOW
  digitalWrite(LED_BUILTIN, pressed ? HIGH : LOW);
}
`,
    },
  },
  {
    id: 'AnalogPlot',
    title: '아날로그 값 그래프로 보기',
    about: 'A0 핀의 값을 읽어 시리얼 플로터에 그려요.',
    files: {
      'AnalogPlot.ino': `// A0 핀의 값을 읽어 시리얼 플로터에 그려요.
// 가변 저항의 가운데 다리를 A0에, 양쪽 다리를 5V와 GND에 연결하세요.

void setup() {
  Serial.begin(9600);
}

void loop() {
  int raw = analogRead(A0);              // 0 ~ 1023
  float volts = raw * (5.0 / 1023.0);
  // "이름:값" 을 쉼표로 이어 한 줄에 쓰면 플로터가 선마다 그려요.
  Serial.print("raw:");
  Serial.print(raw);
  Serial.print(",volts:");
  Serial.println(volts);
  delay(20);
}
`,
    },
  },
  {
    id: 'SerialEcho',
    title: '시리얼 메아리',
    about: '시리얼 모니터로 보낸 글을 그대로 돌려보내요.',
    files: {
      'SerialEcho.ino': `// 시리얼 모니터로 보낸 글을 그대로 돌려보내요.
// 연결: USB 케이블만 있으면 돼요. 모니터의 속도를 9600으로 맞추세요.

void setup() {
  Serial.begin(9600);
  Serial.println("Ready");
}

void loop() {
  if (Serial.available() > 0) {
    String line = Serial.readStringUntil('\\n');
    Serial.print("echo: ");
    Serial.println(line);
  }
}
`,
    },
  },
  {
    id: 'HangulSerial',
    title: '한글 보내기',
    about: '시리얼 모니터에 한글 인사와 숫자를 보내요 (UTF-8).',
    files: {
      'HangulSerial.ino': `// 시리얼 모니터에 한글 인사와 숫자를 보내요.
// 연결: USB 케이블만 있으면 돼요.
// 스케치 파일은 UTF-8이라 한글이 그대로 보드로 가고, 모니터도 UTF-8로 보여줘요.

int count = 0;

void setup() {
  Serial.begin(9600);
  Serial.println("안녕하세요, 아두이노예요!");
}

void loop() {
  Serial.print("지금까지 센 수: ");
  Serial.println(count++);
  delay(1000);
}
`,
    },
  },
  {
    id: 'TwoFiles',
    title: '파일 두 개로 나누기',
    about: '깜빡이는 방법을 헤더 파일(blinker.h)에 두고 본 파일에서 써요.',
    files: {
      'TwoFiles.ino': `// 깜빡이는 방법을 헤더 파일(blinker.h)에 두고 여기서 써요.
// 연결: 따로 없어요 — 보드에 붙은 LED를 써요.
#include "blinker.h"

Blinker led(LED_BUILTIN, 250);    // 0.25초마다 깜빡

void setup() {
  led.begin();
}

void loop() {
  led.update();                    // delay 없이 때가 되면 바꿔요
}
`,
      'blinker.h': `#pragma once
#include <Arduino.h>

// 핀 하나를 정해진 간격으로 깜빡이는 작은 도우미.
class Blinker {
public:
  Blinker(int pin, unsigned long interval) : pin_(pin), interval_(interval) {}

  void begin() {
    pinMode(pin_, OUTPUT);
  }

  void update() {
    unsigned long now = millis();
    if (now - last_ >= interval_) {
      last_ = now;
      on_ = !on_;
      digitalWrite(pin_, on_ ? HIGH : LOW);
    }
  }

private:
  int pin_;
  unsigned long interval_;
  unsigned long last_ = 0;
  bool on_ = false;
};
`,
    },
  },
  {
    id: 'LedOut',
    title: '디지털 출력: LED 두 개',
    about: 'LED 두 개를 번갈아 켜요.',
    files: {
      'LedOut.ino': `// LED 두 개를 번갈아 켜요 (디지털 출력).
// 연결: 빨간 LED(+ 220Ω 저항)를 8번 핀과 GND 사이에, 초록 LED(+ 220Ω)를 9번 핀과 GND 사이에.

const int RED = 8;
const int GREEN = 9;

void setup() {
  pinMode(RED, OUTPUT);
  pinMode(GREEN, OUTPUT);
}

void loop() {
  digitalWrite(RED, HIGH);
  digitalWrite(GREEN, LOW);
  delay(500);
  digitalWrite(RED, LOW);
  digitalWrite(GREEN, HIGH);
  delay(500);
}
`,
    },
  },
  {
    id: 'RgbColors',
    title: 'RGB LED 색 섞기',
    about: 'PWM 세 개로 RGB LED의 색을 천천히 바꿔요.',
    files: {
      'RgbColors.ino': `// PWM 세 개로 RGB LED의 빨강·초록·파랑을 섞어 색을 천천히 바꿔요 (analogWrite).
// 연결: 공통 음극 RGB LED의 긴 다리는 GND, 빨강은 9번, 초록은 10번, 파랑은 11번 핀에 (각각 + 220Ω 저항).

const int R = 9, G = 10, B = 11;

void color(int r, int g, int b) {
  analogWrite(R, r);
  analogWrite(G, g);
  analogWrite(B, b);
}

void setup() {
  pinMode(R, OUTPUT);
  pinMode(G, OUTPUT);
  pinMode(B, OUTPUT);
}

void loop() {
  for (int i = 0; i < 256; i++) { color(255 - i, i, 0); delay(8); }   // 빨강 → 초록
  for (int i = 0; i < 256; i++) { color(0, 255 - i, i); delay(8); }   // 초록 → 파랑
  for (int i = 0; i < 256; i++) { color(i, 0, 255 - i); delay(8); }   // 파랑 → 빨강
}
`,
    },
  },
  {
    id: 'ButtonToggle',
    title: '버튼으로 켜고 끄기',
    about: '누를 때마다 LED가 켜졌다 꺼졌다 해요 (떨림 막기 포함).',
    files: {
      'ButtonToggle.ino': `// 버튼을 누를 때마다 LED를 켜고 끄기를 바꿔요. 접점 떨림(바운스)을 50ms 동안 걸러요.
// 연결: 버튼 한쪽은 2번 핀, 다른 쪽은 GND에. LED는 보드에 붙은 LED를 써요.

const int BUTTON = 2;
bool ledOn = false;
bool lastReading = HIGH;
bool stable = HIGH;
unsigned long changedAt = 0;

void setup() {
  pinMode(BUTTON, INPUT_PULLUP);
  pinMode(LED_BUILTIN, OUTPUT);
}

void loop() {
  bool reading = digitalRead(BUTTON);
  if (reading != lastReading) changedAt = millis();
  lastReading = reading;
  if (millis() - changedAt > 50 && reading != stable) {
    stable = reading;
    if (stable == LOW) {            // 눌린 순간에만
      ledOn = !ledOn;
      digitalWrite(LED_BUILTIN, ledOn);
    }
  }
}
`,
    },
  },
  {
    id: 'AnalogPwm',
    title: '가변 저항으로 밝기 조절',
    about: '가변 저항을 돌리는 만큼 LED 밝기가 바뀌어요.',
    files: {
      'AnalogPwm.ino': `// 가변 저항을 돌리는 만큼 LED 밝기가 바뀌어요 (아날로그 입력과 PWM 출력).
// 연결: 가변 저항 가운데 다리는 A0, 양쪽 다리는 5V와 GND에. LED(+ 220Ω)는 9번 핀(PWM)과 GND 사이에.

const int KNOB = A0;
const int LED = 9;

void setup() {
  pinMode(LED, OUTPUT);
}

void loop() {
  int value = analogRead(KNOB);           // 0 … 1023
  int brightness = map(value, 0, 1023, 0, 255);
  analogWrite(LED, brightness);           // 0 … 255
  delay(10);
}
`,
    },
  },
  {
    id: 'SerialNumbers',
    title: '시리얼로 숫자 받기',
    about: '모니터에서 보낸 숫자만큼 LED를 깜빡여요.',
    files: {
      'SerialNumbers.ino': `// 시리얼 모니터에서 숫자를 보내면 그 횟수만큼 LED를 깜빡여요 (시리얼 입력).
// 연결: USB 케이블만 있으면 돼요. 모니터의 줄 끝은 "줄바꿈"으로 두세요.

void setup() {
  pinMode(LED_BUILTIN, OUTPUT);
  Serial.begin(9600);
  Serial.println("깜빡일 횟수를 보내 주세요 (1-20)");
}

void loop() {
  if (Serial.available() > 0) {
    int times = Serial.parseInt();
    while (Serial.available() > 0) Serial.read();   // 줄 끝은 버려요
    times = constrain(times, 0, 20);
    Serial.print(times);
    Serial.println("번 깜빡여요");
    for (int i = 0; i < times; i++) {
      digitalWrite(LED_BUILTIN, HIGH);
      delay(200);
      digitalWrite(LED_BUILTIN, LOW);
      delay(200);
    }
  }
}
`,
    },
  },
  {
    id: 'ToneMelody',
    title: '부저로 멜로디',
    about: '피에조 부저로 "학교종"의 첫 소절을 연주해요.',
    files: {
      'ToneMelody.ino': `// 피에조 부저로 "학교종"의 첫 소절을 연주해요 (tone).
// 연결: 피에조 부저의 + 다리를 8번 핀에, - 다리를 GND에.

const int BUZZER = 8;
// 솔 솔 라 라 솔 솔 미, 솔 솔 미 미 레
const int notes[] = { 392, 392, 440, 440, 392, 392, 330, 392, 392, 330, 330, 294 };
const int beats[] = { 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 3 };
const int count = sizeof(notes) / sizeof(notes[0]);

void setup() {
  for (int i = 0; i < count; i++) {
    tone(BUZZER, notes[i], beats[i] * 250);
    delay(beats[i] * 300);
  }
  noTone(BUZZER);
}

void loop() {
}
`,
    },
  },
  {
    id: 'ServoKnob',
    title: '서보 모터 돌리기',
    about: '가변 저항을 돌리는 대로 서보 모터가 따라 돌아요.',
    files: {
      'ServoKnob.ino': `// 가변 저항을 돌리는 대로 서보 모터가 0-180도로 따라 돌아요 (Servo 라이브러리).
// 연결: 서보의 갈색(GND)은 GND, 빨간색은 5V, 주황색(신호)은 9번 핀에.
//       가변 저항 가운데 다리는 A0, 양쪽은 5V와 GND에.
#include <Servo.h>

Servo servo;

void setup() {
  servo.attach(9);
}

void loop() {
  int angle = map(analogRead(A0), 0, 1023, 0, 180);
  servo.write(angle);
  delay(15);
}
`,
    },
  },
  {
    id: 'LightPlot',
    title: '빛 센서를 플로터로',
    about: '조도 센서 값을 시리얼 플로터에 그려요.',
    files: {
      'LightPlot.ino': `// 조도 센서(CdS)의 값을 시리얼 플로터에 그려요. 손으로 가려 보세요.
// 연결: 조도 센서 한쪽은 5V, 다른 쪽은 A0에. A0와 GND 사이에 10kΩ 저항.
// 시리얼 플로터를 열고 속도를 9600으로 맞추세요.

void setup() {
  Serial.begin(9600);
}

void loop() {
  int light = analogRead(A0);
  Serial.print("빛:");
  Serial.print(light);
  Serial.print(",기준:");
  Serial.println(512);
  delay(50);
}
`,
    },
  },
  {
    id: 'TempPlot',
    title: '온도 센서를 플로터로',
    about: 'TMP36 온도 센서의 섭씨 온도를 플로터에 그려요.',
    files: {
      'TempPlot.ino': `// TMP36 온도 센서로 잰 섭씨 온도를 시리얼 모니터와 플로터에 보내요.
// 연결: 평평한 면을 앞에 두고 왼쪽 다리는 5V, 가운데는 A0, 오른쪽은 GND에.

void setup() {
  Serial.begin(9600);
}

void loop() {
  float volts = analogRead(A0) * 5.0 / 1023.0;
  float celsius = (volts - 0.5) * 100.0;
  Serial.print("온도:");
  Serial.println(celsius, 1);
  delay(500);
}
`,
    },
  },
  {
    id: 'BlinkNoDelay',
    title: 'delay 없이 깜빡이기',
    about: 'millis()로 시간을 재서, 기다리는 동안에도 다른 일을 해요.',
    files: {
      'BlinkNoDelay.ino': `// millis()로 시간을 재서 LED를 깜빡여요. delay()가 없어 그동안 버튼도 읽을 수 있어요.
// 연결: LED는 보드에 붙은 LED를 써요. 버튼 한쪽은 2번 핀, 다른 쪽은 GND에 (눌러 보세요).

const unsigned long INTERVAL = 500;   // 밀리초
unsigned long last = 0;
bool ledOn = false;

void setup() {
  pinMode(LED_BUILTIN, OUTPUT);
  pinMode(2, INPUT_PULLUP);
  Serial.begin(9600);
}

void loop() {
  unsigned long now = millis();
  if (now - last >= INTERVAL) {        // 뺄셈으로 비교하면 millis()가 한 바퀴 돌아도 맞아요
    last = now;
    ledOn = !ledOn;
    digitalWrite(LED_BUILTIN, ledOn);
  }
  if (digitalRead(2) == LOW) Serial.println("버튼!");
}
`,
    },
  },
  {
    id: 'ArrayLeds',
    title: '배열로 LED 줄 켜기',
    about: '배열에 담은 LED 다섯 개를 차례로 켜요.',
    files: {
      'ArrayLeds.ino': `// 배열에 담은 핀 번호로 LED 다섯 개를 차례로 켰다 꺼요 (배열과 for 문).
// 연결: LED 다섯 개(각각 + 220Ω 저항)를 3, 4, 5, 6, 7번 핀과 GND 사이에.

const int pins[] = { 3, 4, 5, 6, 7 };
const int count = sizeof(pins) / sizeof(pins[0]);

void setup() {
  for (int i = 0; i < count; i++) pinMode(pins[i], OUTPUT);
}

void loop() {
  for (int i = 0; i < count; i++) {
    digitalWrite(pins[i], HIGH);
    delay(120);
    digitalWrite(pins[i], LOW);
  }
  for (int i = count - 2; i > 0; i--) {   // 거꾸로 돌아와요
    digitalWrite(pins[i], HIGH);
    delay(120);
    digitalWrite(pins[i], LOW);
  }
}
`,
    },
  },
  {
    id: 'FunctionsSos',
    title: '함수로 SOS 보내기',
    about: '점과 선을 함수로 만들어 모스 부호 SOS를 깜빡여요.',
    files: {
      'FunctionsSos.ino': `// 점(짧게)과 선(길게)을 함수로 만들어 모스 부호 SOS를 깜빡여요 (함수).
// 연결: 따로 없어요 — 보드에 붙은 LED를 써요.

void flash(unsigned long ms) {
  digitalWrite(LED_BUILTIN, HIGH);
  delay(ms);
  digitalWrite(LED_BUILTIN, LOW);
  delay(200);
}

void letter(char c) {
  for (int i = 0; i < 3; i++) flash(c == 'S' ? 200 : 600);
  delay(400);
}

void setup() {
  pinMode(LED_BUILTIN, OUTPUT);
}

void loop() {
  letter('S');
  letter('O');
  letter('S');
  delay(1500);
}
`,
    },
  },
  {
    id: 'TrafficLight',
    title: '신호등 (상태 기계)',
    about: '초록, 노랑, 빨강을 상태로 두고 때가 되면 넘어가요.',
    files: {
      'TrafficLight.ino': `// 신호등: 초록 → 노랑 → 빨강을 상태로 두고, 정한 시간이 지나면 다음 상태로 넘어가요 (상태 기계).
// 연결: 초록 LED는 10번, 노랑은 11번, 빨강은 12번 핀에 (각각 + 220Ω 저항, 다른 쪽은 GND).
// 버튼(2번 핀과 GND)을 누르면 초록이 일찍 끝나요.

enum Light { GREEN, YELLOW, RED };
const int PINS[] = { 10, 11, 12 };
const unsigned long TIMES[] = { 5000, 1500, 4000 };

Light state = GREEN;
unsigned long since = 0;

void show(Light l) {
  for (int i = 0; i < 3; i++) digitalWrite(PINS[i], i == l ? HIGH : LOW);
}

void setup() {
  for (int i = 0; i < 3; i++) pinMode(PINS[i], OUTPUT);
  pinMode(2, INPUT_PULLUP);
  show(state);
}

void loop() {
  unsigned long now = millis();
  bool early = state == GREEN && digitalRead(2) == LOW && now - since > 1000;
  if (now - since >= TIMES[state] || early) {
    state = state == GREEN ? YELLOW : state == YELLOW ? RED : GREEN;
    since = now;
    show(state);
  }
}
`,
    },
  },
];

/** `base`, or `base_2`, `base_3`, … : the first name not in `used` (compared without case). */
export function freeName(base: string, used: ReadonlySet<string>): string {
  const taken = (n: string) => used.has(n.toLowerCase());
  if (!taken(base)) return base;
  for (let i = 2; ; i++) if (!taken(`${base}_${i}`)) return `${base}_${i}`;
}

/** The files of a shipped example as a new sketch `name`: the main file takes the sketch's name. */
export function exampleFiles(example: Example, name: string): { path: string; text: string }[] {
  return Object.entries(example.files).map(([file, text]) => ({
    path: `${name}/${file === `${example.id}.ino` ? `${name}.ino` : file}`,
    text,
  }));
}

/**
 * Where a library example copied whole (folder name kept, so its main file still matches)
 * goes: `<example>` when free, else inside a new folder, `<example>_2/<example>`, ….
 */
export function libraryExampleTarget(examplePath: string, used: ReadonlySet<string>): string {
  const name = basename(examplePath.replace(/\/+$/, ''));
  const folder = freeName(name, used);
  return folder === name ? name : `${folder}/${name}`;
}

/** A file of an example folder copied to the new sketch `name`: its main file renamed. */
export function renamedExamplePath(exampleRel: string, fileRel: string, name: string): string | null {
  if (!fileRel.startsWith(exampleRel + '/')) return null;
  const inner = fileRel.slice(exampleRel.length + 1);
  const main = basename(exampleRel) + '.ino';
  return `${name}/${inner === main ? `${name}.ino` : inner}`;
}

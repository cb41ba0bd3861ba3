import { test } from 'node:test';
import assert from 'node:assert/strict';
import { exampleTree } from '../src/exampletree';
import { EXAMPLES } from '../src/examples';
import type { LibraryInstalled } from '../src/tooljson';

const lib = (name: string, location: string, examples: string[]): LibraryInstalled =>
  ({ name, version: '1.0', author: '', sentence: '', location, examples });
const DATA = '/home/u/.arduino15/packages/arduino/hardware/avr/1.8.6/libraries';
const LIBS = [
  lib('Wire', 'platform', [`${DATA}/Wire/examples/master_writer`, `${DATA}/Wire/examples/slave_receiver`]),
  lib('EEPROM', 'platform', [`${DATA}/EEPROM/examples/eeprom_clear`, `${DATA}/EEPROM/examples/eeprom_read`]),
  lib('Servo', 'user', ['/home/u/Arduino/libraries/Servo/examples/Sweep', '/home/u/Arduino/libraries/Servo/examples/Knob']),
  lib('Servo', 'ide_builtin', ['/opt/Servo/examples/Sweep']),
  lib('NoExamples', 'user', []),
];

test('every library with examples is one branch, sorted, the first report of a name kept', () => {
  const t = exampleTree(EXAMPLES, LIBS, '');
  assert.deepEqual(t.libraries.map((b) => [b.library, b.location, b.examples.length]),
    [['EEPROM', 'platform', 2], ['Servo', 'user', 2], ['Wire', 'platform', 2]]);
  assert.equal(t.shipped.length, EXAMPLES.length);
});

test('the search narrows both the shipped and the library examples', () => {
  const cases: [string, string[], string[]][] = [
    ['sweep', [], ['Servo:Sweep']],
    ['servo', ['ServoKnob'], ['Servo:Sweep', 'Servo:Knob']],
    ['eeprom read', [], ['EEPROM:eeprom_read']],
    ['WIRE', [], ['Wire:master_writer', 'Wire:slave_receiver']],
    ['버튼', ['Button'], []],
    ['nothing-like-this', [], []],
  ];
  for (const [query, shipped, libs] of cases) {
    const t = exampleTree(EXAMPLES, LIBS, query);
    assert.deepEqual(t.libraries.flatMap((b) => b.examples.map((p) => `${b.library}:${p.split('/').pop()}`)), libs, query);
    for (const id of shipped) assert.ok(t.shipped.some((e) => e.id === id), `${query}: ${id}`);
    if (!shipped.length) assert.equal(t.shipped.length, 0, query);
  }
});

test('the first course: about twenty sketches, each saying in Korean what to wire', () => {
  assert.ok(EXAMPLES.length >= 18, String(EXAMPLES.length));
  const ids = new Set<string>();
  for (const e of EXAMPLES) {
    assert.ok(!ids.has(e.id), `duplicate ${e.id}`);
    ids.add(e.id);
    const main = e.files[`${e.id}.ino`];
    assert.ok(main, `${e.id} has its main file`);
    const header = main!.split('\n').filter((l) => l.startsWith('//')).slice(0, 4).join('\n');
    assert.ok(/[가-힣]/.test(header), `${e.id} has a Korean header`);
    assert.ok(/연결|핀|LED_BUILTIN|없어도|USB/.test(header), `${e.id} says what to wire: ${header}`);
    assert.ok(/void setup\(\)/.test(main!) && /void loop\(\)/.test(main!), `${e.id} is a sketch`);
  }
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { applyEdit, InoMap, lineEditOf, parseGenerated } from '../src/code/inomap';

const MAIN = '/w/Two/Two.ino';
const TAB = '/w/Two/b_tab.ino';

const mainText = '// 한국어 주석\n#include <Wire.h>\nint led = 13;\n\nvoid setup() {\n  Serial.begin(9600);\n  helper(3);\n}\n\nvoid loop() {\n  blink();\n}\n';
const tabText = 'int helper(int x) {\n  return x * 2;\n}\n\nvoid blink()\n{\n  digitalWrite(led, HIGH);\n}\n';

// What the tool writes for the two tabs above.
const generated = [
  '#include <Arduino.h>',
  `#line 1 "${MAIN}"`,
  '// 한국어 주석', '#include <Wire.h>', 'int led = 13;', '',
  `#line 5 "${MAIN}"`, 'void setup();',
  `#line 10 "${MAIN}"`, 'void loop();',
  `#line 1 "${TAB}"`, 'int helper(int x);',
  `#line 5 "${TAB}"`, 'void blink();',
  `#line 5 "${MAIN}"`,
  'void setup() {', '  Serial.begin(9600);', '  helper(3);', '}', '', 'void loop() {', '  blink();', '}', '',
  `#line 1 "${TAB}"`,
  'int helper(int x) {', '  return x * 2;', '}', '', 'void blink()', '{', '  digitalWrite(led, HIGH);', '}', '',
].join('\n');

function tabs(main = mainText, tab = tabText): Map<string, string> {
  return new Map([[MAIN, main], [TAB, tab]]);
}

test('the rebuilt file is the tool\'s file while nothing changed', () => {
  const map = new InoMap(parseGenerated(generated), tabs());
  assert.equal(map.text, generated + '\n');
});

test('positions map both ways through the directives', () => {
  const map = new InoMap(parseGenerated(generated), tabs());
  const cppLines = map.text.split('\n');
  const cases: [string, number, number, number][] = [
    // path, tab line, column (UTF-16), generated line
    [MAIN, 0, 7, 2], // after the Korean comment's letters: same column on both sides
    [MAIN, 3, 0, 5], // the empty line above the prototypes
    [MAIN, 4, 5, 15], // the first function, below the prototypes
    [MAIN, 10, 2, 21],
    [TAB, 0, 4, 25],
    [TAB, 6, 14, 31],
  ];
  for (const [path, line, character, cppLine] of cases) {
    assert.deepEqual(map.toCpp(path, { line, character }), { line: cppLine, character }, `${path}:${line}`);
    assert.deepEqual(map.fromCpp({ line: cppLine, character }), { path, pos: { line, character } }, `back ${cppLine}`);
    const tabLine = (path === MAIN ? mainText : tabText).split('\n')[line];
    assert.equal(cppLines[cppLine], tabLine, `same text on line ${cppLine}`);
  }
  // Added lines map nowhere; a prototype maps to its function's line.
  assert.equal(map.fromCpp({ line: 0, character: 3 }), null);
  assert.equal(map.fromCpp({ line: 6, character: 0 }), null);
  assert.deepEqual(map.fromCpp({ line: 7, character: 9 }), { path: MAIN, pos: { line: 4, character: 0 } });
  assert.deepEqual(map.fromCpp({ line: 11, character: 4 }), { path: TAB, pos: { line: 0, character: 0 } });
  assert.ok(map.isPrototypeLine(13) && !map.isPrototypeLine(15));
  assert.equal(map.toCpp('/w/Two/x.h', { line: 0, character: 0 }), null);
});

test('edits keep the file in step: above, at and below the inserted prototypes', () => {
  type Case = [name: string, newMain: string, from: number, to: number, inserted: string];
  const at = (needle: string) => mainText.indexOf(needle);
  const cases: Case[] = [
    ['line added above', '', at('int led'), at('int led'), 'int extra = 1;\n'],
    ['line removed above', '', at('#include <Wire.h>'), at('int led'), ''],
    ['typing at the split line', '', at('void setup') + 4, at('void setup') + 4, 'x'],
    ['new line at the split line', '', at('void setup'), at('void setup'), '\n'],
    ['lines added inside the first function', '', at('  helper'), at('  helper'), '  delay(1);\n  delay(2);\n'],
    ['below: the last line removed', '', at('void loop'), mainText.length, ''],
    ['across the split', '', at('int led'), at('  Serial'), 'void setup() {\n'],
  ];
  for (const [name, , from, to, inserted] of cases) {
    const after = mainText.slice(0, from) + inserted + mainText.slice(to);
    const g = applyEdit(parseGenerated(generated), lineEditOf(MAIN, mainText, from, to, inserted));
    const map = new InoMap(g, tabs(after));
    const lines = map.text.split('\n');
    // Every tab line is in the file once, with its own text, and maps back to itself.
    after.split('\n').forEach((text, line) => {
      const cpp = map.toCpp(MAIN, { line, character: 0 });
      assert.ok(cpp, `${name}: line ${line}`);
      assert.equal(lines[cpp!.line], text, `${name}: text of line ${line}`);
      assert.deepEqual(map.fromCpp(cpp!), { path: MAIN, pos: { line, character: 0 } }, `${name}: back ${line}`);
    });
    // The other tab is untouched.
    assert.equal(lines[map.toCpp(TAB, { line: 6, character: 0 })!.line], '  digitalWrite(led, HIGH);', name);
    // The prototypes still name their functions' lines where the function did not move off them.
    const setupLine = after.split('\n').findIndex((l) => l.startsWith('void setup'));
    if (name !== 'new line at the split line' && setupLine >= 0) {
      assert.ok(map.text.includes(`#line ${setupLine + 1} "${MAIN}"\nvoid setup();`), `${name}: setup's prototype`);
    }
  }
});

test('CRLF tabs: the break is not part of the line and columns stay', () => {
  const crlf = mainText.replace(/\n/g, '\r\n');
  const map = new InoMap(parseGenerated(generated.replace(/\n/g, '\r\n')), tabs(crlf));
  assert.equal(map.text, generated + '\n');
  assert.deepEqual(map.fromCpp({ line: 16, character: 99 }), { path: MAIN, pos: { line: 5, character: 21 } });
  assert.deepEqual(map.rangeFromCpp({ start: { line: 16, character: 2 }, end: { line: 16, character: 8 } }),
    { path: MAIN, range: { start: { line: 5, character: 2 }, end: { line: 5, character: 8 } } });
});

test('a sketch of one tab without functions has no prototypes', () => {
  const one = '/w/A/A.ino';
  const g = parseGenerated(`#include <Arduino.h>\n#line 1 "${one}"\nint x;\n`);
  assert.equal(g.protosIn, -1);
  const map = new InoMap(g, new Map([[one, 'int x;\nint y;\n']]));
  assert.equal(map.text, `#include <Arduino.h>\n#line 1 "${one}"\nint x;\nint y;\n\n`);
  assert.deepEqual(map.toCpp(one, { line: 1, character: 4 }), { line: 3, character: 4 });
});

test('a first function on the first line: the prototypes come first', () => {
  const one = '/w/B/B.ino';
  const text = 'void setup() {}\nvoid loop() {}\n';
  const cpp = [
    '#include <Arduino.h>', `#line 1 "${one}"`, `#line 1 "${one}"`, 'void setup();', `#line 2 "${one}"`, 'void loop();',
    `#line 1 "${one}"`, 'void setup() {}', 'void loop() {}', '',
  ].join('\n');
  const map = new InoMap(parseGenerated(cpp), new Map([[one, text]]));
  assert.equal(map.text, cpp + '\n');
  assert.deepEqual(map.toCpp(one, { line: 1, character: 5 }), { line: 8, character: 5 });
  assert.deepEqual(map.fromCpp({ line: 5, character: 5 }), { path: one, pos: { line: 1, character: 0 } });
});

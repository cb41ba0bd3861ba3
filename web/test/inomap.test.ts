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

// ---- Ranged changes: what the server is told as the tabs change ----------------------

type Pos = { line: number; character: number };

/** Offset of a tab position in a text (columns in UTF-16 units, lines split at "\n"). */
function offsetIn(text: string, p: Pos): number {
  let at = 0;
  for (let l = 0; l < p.line; l++) at = text.indexOf('\n', at) + 1;
  return at + p.character;
}

/** What the server does with a didChange's ranged changes, one after another. */
function applyChanges(text: string, changes: { range: { start: Pos; end: Pos }; text: string }[]): string {
  for (const c of changes) {
    const from = offsetIn(text, c.range.start);
    const to = offsetIn(text, c.range.end);
    assert.ok(from <= to && to <= text.length, `change within the text: ${JSON.stringify(c.range)}`);
    text = text.slice(0, from) + c.text + text.slice(to);
  }
  return text;
}

/** The file made from scratch after edits: the structure moved line by line, the text joined anew. */
class Scratch {
  g = parseGenerated(generated);
  texts: Map<string, string>;
  constructor(texts: Map<string, string>) {
    this.texts = new Map(texts);
  }
  edit(path: string, from: Pos, to: Pos, inserted: string): void {
    const old = this.texts.get(path)!;
    const a = offsetIn(old, from);
    const b = offsetIn(old, to);
    this.g = applyEdit(this.g, lineEditOf(path, old, a, b, inserted));
    this.texts.set(path, old.slice(0, a) + inserted + old.slice(b));
  }
  get text(): string {
    return new InoMap(this.g, this.texts).text;
  }
}

const P = (line: number, character: number): Pos => ({ line, character });
const KO_MAIN = mainText.replace('// 한국어 주석', '// 한국어 주석 😀 끝');

test('edits become ranged changes that leave the server\'s file as the one made from scratch', () => {
  type Case = [name: string, path: string, from: Pos, to: Pos, inserted: string, ranged: boolean, main?: string];
  const cases: Case[] = [
    ['a letter above the prototypes', MAIN, P(2, 4), P(2, 4), 'x', true],
    ['a line added above the prototypes', MAIN, P(2, 0), P(2, 0), 'int extra = 1;\n', true],
    ['a line removed above the prototypes', MAIN, P(1, 0), P(2, 0), '', true],
    ['a letter on the line the prototypes stand above', MAIN, P(4, 4), P(4, 4), 'x', true],
    ['a new line at the start of that line', MAIN, P(4, 0), P(4, 0), '\n', true],
    ['lines added inside the first function', MAIN, P(6, 0), P(6, 0), '  delay(1);\n  delay(2);\n', true],
    ['a line removed below, between the functions', MAIN, P(8, 0), P(9, 0), '', true],
    ['the last line removed', MAIN, P(9, 0), P(12, 0), '', true],
    ['typing at the very end', MAIN, P(12, 0), P(12, 0), '// end', true],
    ['an edit across the prototypes\' place', MAIN, P(2, 0), P(5, 2), 'void setup() {\n', false],
    ['the other tab: a line above its first function', TAB, P(0, 0), P(0, 0), '// top\n', true],
    ['the other tab: inside a function', TAB, P(6, 2), P(6, 14), 'analogWrite', true],
    ['the other tab: lines removed', TAB, P(2, 1), P(5, 1), '', true],
    ['the emoji after a Korean comment replaced (UTF-16 units)', MAIN, P(0, 10), P(0, 12), '끝!', true, KO_MAIN],
    ['a Korean line typed below', MAIN, P(5, 21), P(5, 21), '\n  // 속도 설정', true, KO_MAIN],
    ['pasted text with CRLF breaks', MAIN, P(6, 0), P(6, 0), '  delay(1);\r\n  delay(2);\r\n', true],
    ['a place beyond the line', MAIN, P(2, 40), P(2, 40), 'x', false],
  ];
  for (const [name, path, from, to, inserted, ranged, main] of cases) {
    const start = tabs(main ?? mainText);
    const map = new InoMap(parseGenerated(generated), start);
    const scratch = new Scratch(start);
    const before = map.text;
    const changes = map.edit(path, from, to, inserted);
    // A place beyond a line's end is taken as its end.
    const clamp = (p: Pos) => P(p.line, Math.min(p.character, start.get(path)!.split('\n')[p.line].length));
    scratch.edit(path, clamp(from), clamp(to), inserted);
    assert.equal(map.text, scratch.text, `${name}: in step`);
    assert.equal(changes !== null, ranged, `${name}: ranged`);
    if (changes) {
      assert.equal(applyChanges(before, changes), map.text, `${name}: the server's text`);
      // The edit and the moved directives, not the file.
      assert.ok(changes.reduce((n, c) => n + c.text.length, 0) < before.length / 3, `${name}: small`);
      if (inserted === 'x') assert.deepEqual(changes.map((c) => c.text), ['x'], name);
    }
    // Every line of the edited tab is in the file once with its text, and maps back.
    const lines = map.text.split('\n');
    map.tabText(path)!.split('\n').forEach((text, line) => {
      const cpp = map.toCpp(path, { line, character: 0 })!;
      assert.equal(lines[cpp.line], text, `${name}: line ${line}`);
      assert.deepEqual(map.fromCpp(cpp), { path, pos: { line, character: 0 } }, `${name}: back ${line}`);
    });
  }
});

test('a CRLF tab edited in place: the breaks stay out of the file', () => {
  const crlf = mainText.replace(/\n/g, '\r\n');
  const start = tabs(crlf);
  const map = new InoMap(parseGenerated(generated.replace(/\n/g, '\r\n')), start);
  const scratch = new Scratch(start);
  let server = map.text;
  const edits: [Pos, Pos, string][] = [
    [P(5, 21), P(5, 21), '\r\n  Serial.println();'],
    [P(2, 0), P(3, 0), ''],
    [P(9, 0), P(9, 0), 'int x;\r\n'],
  ];
  for (const [from, to, inserted] of edits) {
    const changes = map.edit(MAIN, from, to, inserted);
    scratch.edit(MAIN, from, to, inserted);
    assert.ok(changes, JSON.stringify(from));
    server = applyChanges(server, changes!);
    assert.equal(server, map.text);
    assert.equal(map.text, scratch.text);
    assert.ok(!map.text.includes('\r'));
  }
});

test('a long series of edits in both tabs keeps the server\'s file equal to the one made from scratch', () => {
  // A fixed pseudo-random series: typing, new lines, deletions across lines, pastes.
  let seed = 12345;
  const rand = (n: number) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed % n;
  };
  const pieces = ['x', ';', '\n', '  ', 'Serial.', '\n  delay(1);\n', '// 주석', '😀', 'void f() {}\n', ''];
  const start = tabs();
  const map = new InoMap(parseGenerated(generated), start);
  const scratch = new Scratch(start);
  let server = map.text;
  let ranged = 0;
  for (let i = 0; i < 400; i++) {
    const path = rand(3) ? MAIN : TAB;
    const lines = scratch.texts.get(path)!.split('\n');
    const pick = (): Pos => {
      const line = rand(lines.length);
      return P(line, rand(lines[line].length + 1));
    };
    let from = pick();
    let to = rand(3) ? from : pick();
    if (to.line < from.line || (to.line === from.line && to.character < from.character)) [from, to] = [to, from];
    if (lines.join('\n').length > 2000) to = P(Math.min(lines.length - 1, from.line + 3), 0); // keep it small
    if (to.line < from.line || (to.line === from.line && to.character < from.character)) to = from;
    const inserted = pieces[rand(pieces.length)];
    const changes = map.edit(path, from, to, inserted);
    scratch.edit(path, from, to, inserted);
    if (changes) {
      ranged++;
      server = applyChanges(server, changes);
    } else {
      server = map.text;
    }
    assert.equal(server, map.text, `edit ${i}`);
    assert.equal(map.text, scratch.text, `edit ${i} from scratch`);
  }
  assert.ok(ranged > 300, `most edits are ranged (${ranged})`);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { LibrarySearchAnswer, readLibSearchAnswer } from '../src/libsearch';
import { parseLibSearchAnswer } from '../src/tooljson';

const noPause = () => Promise.resolve();
const servo = { name: 'Servo', latest: { version: '1.2.2', author: 'A', sentence: 'S' }, available_versions: ['1.2.1', '1.2.2'] };
// Names with everything a scan of the text could trip over: quotes and backslashes inside
// strings, brackets and commas inside strings, Korean, an emoji, the line separator.
const tricky = [
  'Quote "in" name', 'Back\\slash\\', 'Ends with \\"', '{[Brackets],}', '한글 라이브러리', 'Emoji 🔌 lib', 'Sep\u2028ara\u2029tor', '</script>',
].map((name, i) => ({ name, latest: { version: `1.0.${i}`, sentence: 'x,y]}' }, available_versions: [`1.0.${i}`] }));

async function names(out: unknown): Promise<string[] | null> {
  const a = await readLibSearchAnswer(out, 40, noPause);
  if (!a) return null;
  if (!(await a.checkAll(noPause))) return null;
  const all = a.slice(0, Infinity)!.map((l) => l.name);
  assert.equal(a.count, all.length, 'the count is of libraries with a name');
  return a.slice(0, a.count)!.map((l) => l.name);
}

test('a search answer is read as the whole-document parser reads it', async () => {
  const whole = JSON.stringify({ libraries: [servo], status: 'success' });
  const indented = JSON.stringify({ status: 'success', libraries: [servo, ...tricky] }, null, 2);
  const cases: [string, unknown][] = [
    ['short answer', whole],
    ['indented, the list after another key', indented],
    ['names that look like structure', JSON.stringify({ libraries: tricky })],
    ['nothing found: no list at all', '{"status":"success"}'],
    ['nothing found: an empty list', '{"libraries":[]}'],
    ['nothing found: an empty list with spaces', '{ "libraries" : [ ] }\n'],
    ['an older top-level array', JSON.stringify([servo, ...tricky])],
    ['a notice line before the document', 'Notice: a newer version is out\n' + whole],
    ['a library list nested deeper is not the list', '{"status":{"libraries":[1]}}'],
    ['a document cut in the middle', whole.slice(0, whole.length / 2)],
    ['cut just before its last bracket', whole.slice(0, -1)],
    ['the tail of a log-style cut', whole.slice(20)],
    ['no output', ''],
    ['only spaces', '  \n'],
    ['a list of the wrong kind', '{"libraries":"Servo"}'],
    ['not text', undefined],
    ['garbage after the document', whole + 'x'],
    ['a bad word inside a library', whole.replace('"Servo"', 'Servo')],
    ['a bad word outside the list', whole.replace('"success"', 'success')],
    ['a missing element', '{"libraries":[' + JSON.stringify(servo) + ',,' + JSON.stringify(servo) + ']}'],
    ['a trailing comma', '{"libraries":[' + JSON.stringify(servo) + ',]}'],
    ['brackets that do not pair', '{"libraries":[' + JSON.stringify(servo) + '}}'],
    ['an unterminated string', '{"libraries":["Servo]}'],
    ['a library without a name is left out', '{"libraries":[{"latest":{}},' + JSON.stringify(servo) + ']}'],
  ];
  for (const [what, out] of cases) {
    const want = parseLibSearchAnswer(out);
    assert.deepEqual(await names(out), want && want.map((l) => l.name), what);
    // A long answer reaches the page as its UTF-8 bytes: read the same.
    if (typeof out === 'string') assert.deepEqual(await names(new TextEncoder().encode(out)), want && want.map((l) => l.name), what + ', as bytes');
  }
  // Bytes that are not UTF-8 inside a name read as the replacement character, as the text would.
  const bad = new TextEncoder().encode(JSON.stringify({ libraries: [{ ...servo, name: 'Ser#vo' }] }));
  bad[bad.indexOf(0x23)] = 0xff;
  assert.deepEqual(await names(bad), ['Ser\ufffdvo']);
  const lib = (await readLibSearchAnswer(indented, 40, noPause))!.slice(0, 1)!;
  assert.deepEqual(lib, parseLibSearchAnswer(indented)!.slice(0, 1));
});

test('a big answer: counted at once, the first page read, the rest read only when checked', async () => {
  const libs = Array.from({ length: 5000 }, (_, i) => ({ ...servo, name: `Gen${i}`, latest: { ...servo.latest, sentence: '"' + 'x'.repeat(i % 50) } }));
  // One element garbled near the end: not read for the first page, found by the check.
  const text = JSON.stringify({ libraries: libs }).replace('"Gen4990"', 'Gen4990');
  const pauses: number[] = [];
  const answer = (await readLibSearchAnswer(text, 40, async () => { pauses.push(1); }))!;
  assert.ok(answer, 'the first page reads');
  assert.equal(answer.count, 5000);
  assert.deepEqual(answer.slice(0, 3)!.map((l) => l.name), ['Gen0', 'Gen1', 'Gen2']);
  assert.deepEqual(answer.slice(4980, 5000), null, 'the garbled one makes the answer unreadable');
  const fresh = (await readLibSearchAnswer(text, 40, noPause))!;
  assert.equal(await fresh.checkAll(noPause), false);
  // A check that a newer search has replaced stops at its next pause.
  const good = (await readLibSearchAnswer(JSON.stringify({ libraries: libs }), 40, noPause))!;
  let asked = 0;
  const slow = () => new Promise<void>((r) => setTimeout(r, 0));
  const stopped = await good.checkAll(slow, () => ++asked < 2);
  assert.equal(stopped, asked >= 2 ? false : true);
  assert.equal(LibrarySearchAnswer.empty().count, 0);
  // Once checked, every library is still there without the text.
  const checked = (await readLibSearchAnswer(JSON.stringify({ libraries: libs }), 40, noPause))!;
  assert.equal(await checked.checkAll(noPause), true);
  assert.deepEqual(checked.slice(4998, 5001)!.map((l) => l.name), ['Gen4998', 'Gen4999']);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ToolLineSplitter, LineStore, TextTail } from '../src/output';

test('lines split across pieces and streams come out whole', () => {
  const s = new ToolLineSplitter();
  assert.deepEqual(s.push('out', 'Sketch us'), []);
  assert.deepEqual(s.push('err', 'warn'), []);
  assert.deepEqual(s.push('out', 'es 924 bytes\r\nGlobal'), [{ text: 'Sketch uses 924 bytes', stream: 'out' }]);
  assert.deepEqual(s.push('err', 'ing: x\n\n'), [{ text: 'warning: x', stream: 'err' }, { text: '', stream: 'err' }]);
  // A progress line redrawn with carriage returns keeps its last drawing.
  assert.deepEqual(s.push('out', ' variables\nUploading 10%\rUploading 55%\rUploading 100%\n'), [
    { text: 'Global variables', stream: 'out' },
    { text: 'Uploading 100%', stream: 'out' },
  ]);
  assert.deepEqual(s.push('out', '한글 조각'), []);
  assert.deepEqual(s.flush(), [{ text: '한글 조각', stream: 'out' }]);
  assert.deepEqual(s.flush(), []);
});

test('the tail keeps the last characters only', () => {
  const t = new TextTail(10);
  t.append('0123456789');
  t.append('abc');
  assert.equal(t.value, '3456789abc');
  for (let i = 0; i < 1000; i++) t.append('xy');
  assert.equal(t.value, 'xyxyxyxyxy');
  t.clear();
  assert.equal(t.value, '');
});

test('the line store keeps the newest lines under their own numbers', () => {
  const s = new LineStore<number>(100, 10);
  for (let i = 0; i < 105; i++) s.push(i);
  assert.equal(s.length, 105, 'within the slack nothing is cut yet');
  s.push(105, 106, 107, 108, 109, 110);
  assert.equal(s.length, 100);
  assert.equal(s.first, 11);
  assert.equal(s.end, 111);
  assert.equal(s.at(10), undefined);
  assert.equal(s.at(11), 11);
  assert.equal(s.at(110), 110);
  assert.deepEqual(s.slice(5, 14), [11, 12, 13]);
  assert.deepEqual(s.slice(109, 200), [109, 110]);
  s.clear();
  assert.equal(s.length, 0);
  assert.equal(s.first, 111, 'numbers go on after a clear');
  s.push(7);
  assert.equal(s.at(111), 7);
});

test('an unfinished line is bounded: a line that never ends comes out in pieces, nothing lost', () => {
  const s = new ToolLineSplitter(10);
  const got: string[] = [];
  // One character short of the bound stays unfinished; a long piece without a break is cut.
  assert.deepEqual(s.push('out', '123456789'), []);
  for (const l of s.push('out', 'abcdefghijklmnopqrstu')) got.push(l.text);
  assert.deepEqual(got, ['123456789a', 'bcdefghijk']);
  // A line end completes the kept part with what follows; a surrogate pair at a cut stays whole.
  assert.deepEqual(s.push('out', '😀😀😀\nx').map((l) => l.text), ['lmnopqrstu😀😀😀']);
  assert.deepEqual(s.push('out', '12345678😀').map((l) => l.text), ['x12345678']);
  assert.deepEqual(s.flush().map((l) => l.text), ['😀']);
});

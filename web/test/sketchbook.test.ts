import { test } from 'node:test';
import assert from 'node:assert/strict';
import { compareNames, fileEntries, filterSketches, sketchFiles, sketchList } from '../src/sketchbook';
import { Drafts, textHash, type DraftStorage } from '../src/drafts';

const ls = {
  ok: true,
  files: [
    { path: 'Blink', dir: true, size: 0, t: 10 },
    { path: 'Blink/Blink.ino', dir: false, size: 100, t: 50 },
    { path: 'Blink/helper.h', dir: false, size: 10, t: 70 },
    { path: 'Blink/notes.txt', dir: false, size: 10, t: 90 },
    { path: 'Blink/src', dir: true, size: 0, t: 10 },
    { path: 'Blink/src/motor.cpp', dir: false, size: 10, t: 10 },
    { path: 'Blink/data', dir: true, size: 0, t: 10 },
    { path: 'Blink/data/deep.h', dir: false, size: 10, t: 10 },
    { path: 'Fade', dir: true, size: 0, t: 5 },
    { path: 'Fade/Fade.ino', dir: false, size: 100, t: 200 },
    { path: 'notes', dir: true, size: 0, t: 1 },
    { path: 'notes/readme.ino', dir: false, size: 1, t: 1 },
    { path: 'projects/Robot', dir: true, size: 0, t: 1 },
    { path: 'projects/Robot/Robot.ino', dir: false, size: 1, t: 3 },
    { path: 'cli-args', dir: false, size: 1, t: 999 },
    { path: 42, dir: false },
    null,
  ],
};

test('the sketchbook from a "sketches" reply: well-formed entries, newest first, then by name in number order', () => {
  const list = sketchList({
    ok: true,
    paths: ['Sketch10', 'Sketch2', 'projects/Robot', 42, '', null],
    t: [5, 5, 9, 1, 1, 1],
    taken: ['notes', 7, 'cli-args'],
    complete: false,
  });
  assert.deepEqual(list.sketches.map((s) => s.path), ['projects/Robot', 'Sketch2', 'Sketch10']);
  assert.deepEqual(list.sketches[0], { path: 'projects/Robot', name: 'Robot', t: 9 });
  assert.deepEqual(list.taken, ['notes', 'cli-args']);
  assert.equal(list.complete, false);
  // A reply without the keys (a failed call) is an empty, complete sketchbook.
  assert.deepEqual(sketchList({ ok: false, error: 'x' }), { sketches: [], taken: [], complete: true });
});

test('names sort by the value of their numbers, without case, Hangul in dictionary order', () => {
  const names = ['sketch10', 'Sketch2', 'sketch002b', 'Sketch1', 'blink', 'Blink_2', '나비', '가방', 'Sketch', 'a9', 'a10x'];
  assert.deepEqual([...names].sort(compareNames),
    ['a9', 'a10x', 'blink', 'Blink_2', 'Sketch', 'Sketch1', 'Sketch2', 'sketch002b', 'sketch10', '가방', '나비']);
  assert.equal(compareNames('Blink', 'blink') !== 0, true); // distinct names never compare equal
  assert.equal(compareNames('x', 'x'), 0);
});

test('search finds sketches by every word of the query, in any case and either Unicode form', () => {
  const list = sketchList({
    paths: ['Sketch200', 'Sketch2000', 'Sketch20', '깜빡이', 'robots/Arm'],
    t: [3, 2, 1, 1, 1],
  }).sketches;
  const found = (q: string) => filterSketches(list, q).map((s) => s.path);
  assert.deepEqual(found('sketch200'), ['Sketch200', 'Sketch2000']);
  assert.deepEqual(found('  '), list.map((s) => s.path));
  assert.deepEqual(found('깜빡'.normalize('NFD')), ['깜빡이']);
  assert.deepEqual(found('ROBOTS arm'), ['robots/Arm']);
  assert.deepEqual(found('arm sketch'), []);
});

test("a sketch's files: its own sources and those under src/", () => {
  assert.deepEqual(sketchFiles('Blink', fileEntries(ls)), ['Blink/Blink.ino', 'Blink/helper.h', 'Blink/src/motor.cpp']);
});

class MemoryStorage implements DraftStorage {
  map = new Map<string, string>();
  full = false;
  getItem(k: string) { return this.map.get(k) ?? null; }
  setItem(k: string, v: string) { if (this.full) throw new Error('QuotaExceededError'); this.map.set(k, v); }
  removeItem(k: string) { this.map.delete(k); }
  key(i: number) { return [...this.map.keys()][i] ?? null; }
  get length() { return this.map.size; }
}

test('drafts are kept per path until dropped; a full storage is reported, not thrown', () => {
  const storage = new MemoryStorage();
  const d = new Drafts(storage);
  assert.equal(d.put('Blink/Blink.ino', '새 글', textHash('old')), true);
  storage.setItem('unrelated', 'x');
  assert.deepEqual(d.paths(), ['Blink/Blink.ino']);
  assert.equal(d.get('Blink/Blink.ino')!.text, '새 글');
  assert.equal(d.get('Blink/Blink.ino')!.base, textHash('old'));
  storage.setItem('mrv.draft:broken', '{not json');
  assert.equal(d.get('broken'), null);
  storage.full = true;
  assert.equal(d.put('x', 'y', ''), false);
  d.drop('Blink/Blink.ino');
  assert.equal(d.get('Blink/Blink.ino'), null);
  assert.equal(new Drafts(null).put('a', 'b', ''), false);
  assert.notEqual(textHash('ab'), textHash('ba'));
  assert.notEqual(textHash(''), textHash('\0'));
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { T } from '../src/texts';
import { Drafts, textHash } from '../src/drafts';
import { EXAMPLES } from '../src/examples';
import type { SketchDefaults } from '../src/sketchyaml';
import type { WorkshopState } from '../src/state';
import { Sketches } from '../src/workshop/sketches';
import { FakeEditor, FakeNative, MemoryStorage, fakeHost } from './fakehost';

const MAIN = 'Blink/Blink.ino';
const HELPER = 'Blink/helper.h';
const BLINK = {
  [MAIN]: 'void setup() {}\nvoid loop() {}\n',
  [HELPER]: '#pragma once\n',
  'Blink/src/motor.cpp': 'int m;\n',
  'Blink/notes.txt': 'not a source',
  'Blink/sketch.yaml': 'default_fqbn: arduino:avr:uno\ndefault_port: /dev/ttyACM0\n',
  'Fade/Fade.ino': 'void setup() {}\n',
  'loose/a.h': 'int a;\n',
};

function workshop(files: Record<string, string> = BLINK, state: Partial<WorkshopState> = {}, storage = new MemoryStorage()) {
  const native = new FakeNative(files);
  const rec = fakeHost(native, state);
  const editor = new FakeEditor();
  const drafts = new Drafts(storage);
  const defaults: SketchDefaults[] = [];
  const sketches = new Sketches(rec.host, { editor, drafts, defaults: (d) => defaults.push(d), leavingTab: () => {} });
  return { native, rec, editor, drafts, storage, defaults, sketches, store: rec.store };
}

test('opening a sketch: its source files as tabs, the main file shown, its sketch.yaml choices handed on', async () => {
  const w = workshop();
  assert.equal(await w.sketches.open('Blink'), true);
  const s = w.store.state;
  assert.equal(s.sketch, 'Blink');
  assert.deepEqual(s.files, [MAIN, HELPER, 'Blink/src/motor.cpp']);
  assert.equal(s.file, MAIN);
  assert.equal(w.editor.shown, MAIN);
  assert.equal(s.sketchYaml, BLINK['Blink/sketch.yaml']);
  assert.deepEqual(w.defaults, [{ fqbn: 'arduino:avr:uno', port: '/dev/ttyACM0' }]);
  // Another sketch without sketch.yaml: no choices, and the old text is not kept for it.
  assert.equal(await w.sketches.open('Fade'), true);
  assert.equal(w.store.state.sketchYaml, '');
  assert.equal(w.defaults.length, 1);
  assert.deepEqual([...w.editor.docs.keys()], ['Fade/Fade.ino']);
});

test('a sketch that cannot be opened says why and leaves the open one as it was', async () => {
  const w = workshop();
  await w.sketches.open('Blink');
  const before = w.store.state;
  assert.equal(await w.sketches.open('Gone'), false);
  assert.equal(w.store.state, before);
  assert.equal(w.editor.has(MAIN), true);
  assert.deepEqual(w.rec.said.at(-1), { text: T.openFailed('Gone', `없어요: Gone/Gone.ino`), kind: 'error' });
  // A file that cannot be read is no tab; the rest open.
  w.native.handlers.set('read', (m) =>
    m.path === HELPER ? { ok: false, error: '읽을 수 없어요' } : { ok: true, text: BLINK[m.path as keyof typeof BLINK] ?? '' });
  assert.equal(await w.sketches.open('Blink'), true);
  assert.deepEqual(w.store.state.files, [MAIN, 'Blink/src/motor.cpp']);
});

test('opening a path: a sketch by its folder or any of its files, a file outside sketches on its own', async () => {
  const cases: { path: string; sketch: string | null; file: string }[] = [
    { path: '/Blink/', sketch: 'Blink', file: MAIN },
    { path: HELPER, sketch: 'Blink', file: HELPER },
    { path: 'Blink/src/motor.cpp', sketch: 'Blink', file: 'Blink/src/motor.cpp' },
    { path: 'loose/a.h', sketch: null, file: 'loose/a.h' },
  ];
  for (const c of cases) {
    const w = workshop();
    assert.equal(await w.sketches.openPath(c.path), true, c.path);
    assert.equal(w.store.state.sketch, c.sketch, c.path);
    assert.equal(w.store.state.file, c.file, c.path);
    assert.equal(w.editor.shown, c.file, c.path);
  }
  const w = workshop();
  assert.equal(await w.sketches.openPath('loose/none.h'), false);
  assert.equal(w.rec.said.at(-1)?.kind, 'error');
  assert.equal(w.store.state.sketch, null);
});

test('saving writes every edited file, keeps typing done during the write as unsaved, and drops drafts', async () => {
  const w = workshop();
  await w.sketches.open('Blink');
  w.editor.type(MAIN, 'one');
  w.sketches.edited(MAIN);
  w.editor.type(HELPER, 'two');
  w.sketches.edited(HELPER);
  assert.deepEqual(w.store.state.dirty, [MAIN, HELPER]);
  w.sketches.flushDrafts();
  assert.deepEqual(w.drafts.paths().sort(), [MAIN, HELPER].sort());
  // The user goes on typing in the helper while its write is under way.
  w.native.handlers.set('write', (m) => {
    w.native.files.set(String(m.path), String(m.text));
    if (m.path === HELPER) w.editor.type(HELPER, 'two and more');
    return { ok: true };
  });
  assert.equal(await w.sketches.saveAll(), true);
  assert.equal(w.native.files.get(MAIN), 'one');
  assert.equal(w.native.files.get(HELPER), 'two');
  assert.deepEqual(w.store.state.dirty, [HELPER]);
  assert.deepEqual(w.drafts.paths(), []);
  assert.deepEqual(w.rec.said.at(-1), { text: T.saved(2), kind: 'info' });
  assert.equal(await w.sketches.saveAll(), true);
  assert.equal(w.native.files.get(HELPER), 'two and more');
  assert.deepEqual(w.store.state.dirty, []);
  assert.equal(await w.sketches.saveAll(), true, 'nothing to save is no failure');
});

test('a write that fails loses nothing: the file on disk, the edit and its draft all stay', async () => {
  const w = workshop();
  await w.sketches.open('Blink');
  w.editor.type(MAIN, 'precious');
  w.sketches.edited(MAIN);
  w.sketches.flushDrafts();
  w.native.handlers.set('write', () => ({ ok: false, error: '디스크가 가득 찼어요' }));
  assert.equal(await w.sketches.saveAll(), false);
  assert.deepEqual(w.rec.said.at(-1), { text: T.saveFailed(MAIN, '디스크가 가득 찼어요'), kind: 'error' });
  assert.equal(w.native.files.get(MAIN), BLINK[MAIN]);
  assert.equal(w.editor.text(MAIN), 'precious');
  assert.deepEqual(w.store.state.dirty, [MAIN]);
  assert.equal(w.drafts.get(MAIN)?.text, 'precious');
  // Leaving the sketch asks to save; a save that fails keeps the sketch open.
  assert.equal(await w.sketches.open('Fade'), false);
  assert.equal(w.store.state.sketch, 'Blink');
  assert.equal(w.editor.text(MAIN), 'precious');
  // Declined, nothing is written and nothing opens either.
  w.rec.confirm = false;
  w.native.handlers.delete('write');
  assert.equal(await w.sketches.open('Fade'), false);
  assert.equal(w.native.files.get(MAIN), BLINK[MAIN]);
});

test('drafts: an edit outlives the page and comes back as unsaved when its sketch opens again', async () => {
  const storage = new MemoryStorage();
  const first = workshop(BLINK, {}, storage);
  await first.sketches.open('Blink');
  first.editor.type(MAIN, 'typed before the crash');
  first.sketches.edited(MAIN);
  first.sketches.flushDrafts();
  const kept = first.drafts.get(MAIN);
  assert.equal(kept?.text, 'typed before the crash');
  assert.equal(kept?.base, textHash(BLINK[MAIN]));

  // A new page over the same storage and files.
  const second = workshop(BLINK, {}, storage);
  await second.sketches.open('Blink');
  assert.equal(second.editor.text(MAIN), 'typed before the crash');
  assert.deepEqual(second.store.state.dirty, [MAIN]);
  assert.deepEqual(second.rec.said.map((s) => s.text), [T.draftRestored(MAIN)]);
  // Typed back to what is saved: the draft goes.
  second.editor.type(MAIN, BLINK[MAIN]);
  second.sketches.edited(MAIN);
  second.sketches.flushDrafts();
  assert.equal(second.drafts.get(MAIN), null);
  assert.deepEqual(second.store.state.dirty, []);
});

test('a new sketch: named, written from the template with the board and port in use, opened', async () => {
  const w = workshop(BLINK, {
    board: { fqbn: 'arduino:avr:nano', name: 'Nano' },
    port: { address: '/dev/ttyUSB0', label: 'USB', connected: true },
  });
  await w.sketches.refresh();
  w.rec.prompts.push('  Robot  ');
  assert.equal(await w.sketches.newSketch(), true);
  assert.match(w.native.files.get('Robot/Robot.ino') ?? '', /void setup\(\)[\s\S]*void loop\(\)/);
  assert.match(w.native.files.get('Robot/sketch.yaml') ?? '', /arduino:avr:nano[\s\S]*\/dev\/ttyUSB0/);
  assert.equal(w.store.state.sketch, 'Robot');
  assert.equal(w.editor.focused, 1);
  assert.ok(w.store.state.sketchbook.sketches.some((s) => s.path === 'Robot'));
});

test('a new sketch that cannot be made changes nothing', async () => {
  const cases: { name: string; answer: string | null; alert?: string; said?: string; failWrite?: boolean }[] = [
    { name: 'cancelled', answer: null },
    { name: 'a bad name', answer: '1 bad/name', alert: T.badSketchName },
    { name: 'taken, in any case', answer: 'blink', alert: T.sketchExists('blink') },
    { name: 'the write fails', answer: 'Robot', said: T.saveFailed('Robot/Robot.ino', '쓸 수 없어요'), failWrite: true },
  ];
  for (const c of cases) {
    const w = workshop();
    await w.sketches.refresh();
    await w.sketches.open('Blink');
    if (c.failWrite) w.native.handlers.set('write', () => ({ ok: false, error: '쓸 수 없어요' }));
    w.rec.prompts.push(c.answer);
    const files = new Map(w.native.files);
    assert.equal(await w.sketches.newSketch(), false, c.name);
    assert.deepEqual(w.native.files, files, c.name);
    assert.equal(w.store.state.sketch, 'Blink', c.name);
    assert.deepEqual(w.rec.alerts, c.alert ? [c.alert] : [], c.name);
    if (c.said) assert.deepEqual(w.rec.said.at(-1), { text: c.said, kind: 'error' }, c.name);
  }
});

test('an example opens as a new sketch under a free name; one that cannot be written says so', async () => {
  const example = EXAMPLES.find((e) => e.id === 'Blink')!;
  const w = workshop();
  assert.equal(await w.sketches.openExample(example), true);
  assert.equal(w.store.state.sketch, 'Blink_2', 'Blink is taken');
  assert.equal(w.native.files.get('Blink_2/Blink_2.ino'), example.files['Blink.ino']);
  assert.equal(w.native.files.get(MAIN), BLINK[MAIN], 'the sketch of the same name is untouched');
  assert.deepEqual(w.rec.said.at(-1), { text: T.exampleOpened('Blink_2'), kind: 'info' });

  const failing = workshop();
  failing.native.handlers.set('write', () => ({ ok: false, error: '쓸 수 없어요' }));
  assert.equal(await failing.sketches.openExample(example), false);
  assert.deepEqual(failing.rec.said.at(-1), { text: T.exampleFailed('쓸 수 없어요'), kind: 'error' });
  assert.equal(failing.store.state.sketch, null);
});

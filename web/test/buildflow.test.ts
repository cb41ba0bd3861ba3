import { test } from 'node:test';
import assert from 'node:assert/strict';
import { T } from '../src/texts';
import { initialState, openSketch, type WorkshopState } from '../src/state';
import { Drafts } from '../src/drafts';
import { Runs } from '../src/workshop/runs';
import { Build } from '../src/workshop/build';
import { Sketches } from '../src/workshop/sketches';
import { FakeEditor, FakeNative, MemoryStorage, WORK, fakeHost, held, settle, type Message } from './fakehost';
import type { Reply } from '../src/bridge';

const MAIN = 'Blink/Blink.ino';
const HELPER = 'Blink/helper.h';

/** A workshop with Blink open, the tool found and an Uno chosen, and the build's parts around it. */
function workshop(state: Partial<WorkshopState> = {}) {
  const native = new FakeNative({ [MAIN]: 'void setup() {}\nvoid loop() {}\n', [HELPER]: '#pragma once\n' });
  const open = openSketch(initialState, 'Blink', [MAIN, HELPER]);
  const rec = fakeHost(native, {
    ...open,
    tool: { checked: true, found: true, path: '/usr/bin/arduino-cli', version: '1.2.3' },
    board: { fqbn: 'arduino:avr:uno', name: 'Arduino Uno' },
    ...state,
  });
  const editor = new FakeEditor();
  editor.load(MAIN, native.files.get(MAIN)!);
  editor.load(HELPER, native.files.get(HELPER)!);
  const runs = new Runs(rec.host);
  const sketches = new Sketches(rec.host, { editor, drafts: new Drafts(new MemoryStorage()), defaults: () => {}, leavingTab: () => {} });
  const seen = { picked: 0, blurred: 0, live: 0, tabs: [] as string[], loaded: [] as string[] };
  const simPort = '/dev/pts/sim';
  const build = new Build(rec.host, {
    editor,
    runs,
    saveAll: () => sketches.saveAll(),
    showTab: (p) => seen.tabs.push(p),
    blur: () => seen.blurred++,
    pickBoard: () => seen.picked++,
    sim: {
      isPort: (a) => a === simPort,
      load: async (p) => {
        seen.loaded.push(p);
        return true;
      },
    },
    showLive: () => seen.live++,
  });
  return { native, rec, editor, runs, sketches, build, seen, simPort };
}

test('a build is refused, with nothing run or saved, while busy or without what it needs', async () => {
  const cases: { name: string; state: Partial<WorkshopState>; kind: 'compile' | 'upload'; said: string | null; picker?: boolean }[] = [
    { name: 'another run busy', state: { busy: 'lib' }, kind: 'compile', said: null },
    { name: 'no sketch', state: { sketch: null }, kind: 'compile', said: T.needSketch },
    { name: 'no tool', state: { tool: { checked: true, found: false, path: '', version: '' } }, kind: 'compile', said: T.needTool },
    { name: 'no board', state: { board: null }, kind: 'compile', said: T.needBoard, picker: true },
    { name: 'upload without a port', state: {}, kind: 'upload', said: T.needPort },
  ];
  for (const c of cases) {
    const w = workshop(c.state);
    w.editor.type(MAIN, 'changed');
    w.sketches.edited(MAIN);
    const busyBefore = w.rec.store.state.busy;
    assert.equal(await w.build.run(c.kind), null, c.name);
    assert.deepEqual(w.native.sent.map((m) => m.op), [], `${c.name}: nothing sent`);
    assert.equal(w.rec.store.state.busy, busyBefore, c.name);
    assert.deepEqual(w.rec.said.map((s) => s.text), c.said ? [c.said] : [], c.name);
    assert.equal(w.seen.picked, c.picker ? 1 : 0, `${c.name}: board picker`);
    w.sketches.flushDrafts();
  }
});

test('a compile saves first, runs as the one busy run and ends with busy cleared and its result', async () => {
  const w = workshop();
  w.editor.type(HELPER, '#pragma once\nint x;\n');
  w.sketches.edited(HELPER);
  let during: string | null = null;
  let args: unknown;
  w.native.handlers.set('cli', (m, out) => {
    during = w.rec.store.state.busy;
    args = m.args;
    out({ out: 'Sketch uses 924 bytes (2%) of program storage space. Maximum is 32256 bytes.\n', err: '' });
    return { ok: true, out: 'Sketch uses 924 bytes (2%) of program storage space. Maximum is 32256 bytes.\n', err: '', ms: 40 };
  });
  const result = await w.build.run('compile');
  assert.equal(during, 'compile');
  assert.equal(w.rec.store.state.busy, '');
  assert.deepEqual(args, ['compile', '--fqbn', 'arduino:avr:uno', 'Blink']);
  // The edited file was written before the tool ran.
  assert.deepEqual(w.native.sent.map((m) => m.op), ['write', 'cli']);
  assert.equal(w.native.files.get(HELPER), '#pragma once\nint x;\n');
  assert.equal(result?.ok, true);
  assert.equal(result?.ms, 40);
  assert.deepEqual(result?.size?.flash, { used: 924, max: 32256 });
  assert.equal(w.rec.store.state.build, result);
  assert.deepEqual(w.rec.bottomTabs, ['output']);
  assert.deepEqual(w.rec.notes, [
    { text: T.startCompile('Blink', 'arduino:avr:uno'), kind: 'title' },
    { text: T.compileOk, kind: 'ok' },
  ]);
  // Streamed output is shown once, not again from the reply.
  assert.equal(w.rec.text.join('').match(/Sketch uses/g)?.length, 1);
});

test('a failed compile clears busy, says why, and puts its messages in the editor, first error shown without focus', async () => {
  const w = workshop();
  w.editor.setDiagnostics(MAIN, [{ file: MAIN, line: 9, col: 1, severity: 'error', message: 'old' }]);
  const err = [
    `${WORK}/Blink/helper.h:1:1: warning: unused`,
    `${WORK}/Blink/Blink.ino:2:5: error: 'digitalWrit' was not declared in this scope`,
    `${WORK}/Blink/other.cpp:3:1: error: not an open file`,
  ].join('\n');
  w.native.handlers.set('cli', () => ({ ok: false, error: '도구가 실패했어요', out: '', err }));
  const result = await w.build.run('compile');
  assert.equal(w.rec.store.state.busy, '');
  assert.equal(result?.ok, false);
  assert.equal(result?.size, null);
  assert.deepEqual(w.rec.notes.slice(1).map((n) => [n.text, n.kind]), [
    ['도구가 실패했어요', 'fail'],
    [T.compileFailed, 'fail'],
  ]);
  assert.deepEqual(w.editor.diagnostics.get(MAIN)?.map((d) => [d.line, d.col, d.severity]), [[2, 5, 'error']],
    'the old marks are replaced');
  assert.deepEqual(w.editor.diagnostics.get(HELPER)?.map((d) => d.severity), ['warning']);
  assert.equal(w.editor.diagnostics.has('Blink/other.cpp'), false, 'a file that is not open gets no marks');
  assert.deepEqual(w.seen.tabs, [MAIN]);
  assert.deepEqual(w.editor.gotos, [[2, 5]]);
  assert.equal(w.seen.blurred, 1);
  // The marks stand until the text moves on; then the live ones show, once.
  assert.equal(w.build.compileShown, true);
  w.build.edited();
  w.build.edited();
  assert.equal(w.build.compileShown, false);
  assert.equal(w.seen.live, 1);
});

test('a clean compile clears the live marks drawn while it ran', async () => {
  const w = workshop();
  w.native.handlers.set('cli', () => {
    // The language server's list for a text the user has since changed back.
    w.editor.setDiagnostics(MAIN, [{ file: MAIN, line: 1, col: 2, severity: 'error', message: '#error' }]);
    return { ok: true, out: '', err: '', ms: 5 };
  });
  const result = await w.build.run('compile');
  assert.equal(result?.ok, true);
  assert.deepEqual(w.editor.diagnostics.get(MAIN), []);
  assert.deepEqual(w.editor.diagnostics.get(HELPER), []);
});

test('a build whose files cannot be saved does not run', async () => {
  const w = workshop();
  w.editor.type(MAIN, 'void setup() { x }');
  w.sketches.edited(MAIN);
  w.native.handlers.set('write', () => ({ ok: false, error: '디스크가 가득 찼어요' }));
  assert.equal(await w.build.run('compile'), null);
  assert.deepEqual(w.native.calls('cli'), []);
  assert.equal(w.rec.store.state.busy, '');
  assert.deepEqual(w.rec.store.state.dirty, [MAIN]);
  w.sketches.flushDrafts();
});

test('stop names the build\'s own run, and stops nothing once it ended', async () => {
  const w = workshop();
  const reply = held<Reply>();
  w.native.handlers.set('cli', () => reply.promise);
  const running = w.build.run('compile');
  await settle();
  assert.equal(w.rec.store.state.busy, 'compile');
  const cli = w.native.calls('cli')[0]!;
  w.native.handlers.set('cliStop', (m: Message) => {
    assert.equal(m.run, cli.id);
    return { ok: true };
  });
  await w.build.stop();
  assert.deepEqual(w.native.calls('cliStop').map((m) => m.run), [cli.id]);
  reply.resolve({ ok: false, stopped: true, out: '', err: '' });
  const result = await running;
  assert.equal(result?.stopped, true);
  assert.deepEqual(w.rec.notes.at(-1), { text: T.stopped, kind: 'fail' });
  await w.build.stop();
  assert.equal(w.native.calls('cliStop').length, 1, 'no stop without a run');
});

test('a stop that fails while the run goes on says so', async () => {
  const w = workshop();
  const reply = held<Reply>();
  w.native.handlers.set('cli', () => reply.promise);
  w.native.handlers.set('cliStop', () => ({ ok: false, error: '멈출 수 없어요' }));
  const running = w.build.run('compile');
  await settle();
  await w.build.stop();
  assert.deepEqual(w.rec.notes.at(-1), { text: T.stopFailed('멈출 수 없어요'), kind: 'fail' });
  reply.resolve({ ok: true, out: '', err: '' });
  await running;
});

test('a second build while one runs is refused and leaves the first one\'s busy alone', async () => {
  const w = workshop({ port: { address: '/dev/ttyACM0', label: 'Uno', connected: true } });
  const reply = held<Reply>();
  w.native.handlers.set('cli', () => reply.promise);
  const first = w.build.run('upload');
  await settle();
  assert.equal(await w.build.run('compile'), null);
  assert.equal(w.rec.store.state.busy, 'upload');
  assert.equal(w.native.calls('cli').length, 1);
  assert.deepEqual(w.native.calls('cli')[0]!.args, ['compile', '--fqbn', 'arduino:avr:uno', '--upload', '-p', '/dev/ttyACM0', 'Blink']);
  reply.resolve({ ok: true, out: '', err: '' });
  assert.equal((await first)?.ok, true);
  assert.equal(w.rec.store.state.busy, '');
});

test('an upload to the simulated board compiles into a folder of its own and loads what it left', async () => {
  const w = workshop();
  w.rec.store.update((s) => ({ ...s, port: { address: w.simPort, label: T.simBoard, connected: true } }));
  w.native.handlers.set('cli', () => ({ ok: true, out: '', err: '' }));
  const result = await w.build.run('upload');
  const args = w.native.calls('cli')[0]!.args as string[];
  assert.equal(args.includes('--upload'), false);
  assert.equal(args[args.indexOf('--output-dir') + 1]?.startsWith(WORK), true, String(args));
  assert.equal(w.seen.loaded.length, 1);
  assert.equal(result?.ok, true);
  assert.deepEqual(w.rec.notes.at(-1), { text: T.simUploadOk, kind: 'ok' });
});

test('withRun clears busy when its work throws, and refuses while busy', async () => {
  const w = workshop();
  await assert.rejects(w.runs.withRun('lib', 'title', async () => {
    assert.equal(w.rec.store.state.busy, 'lib');
    throw new Error('broken');
  }), /broken/);
  assert.equal(w.rec.store.state.busy, '');
  w.rec.store.update((s) => ({ ...s, busy: 'core' }));
  let ran = false;
  assert.equal(await w.runs.withRun('lib', 'title', async () => (ran = true)), null);
  assert.equal(ran, false);
  assert.equal(w.rec.store.state.busy, 'core');
  const r = await w.runs.managed('라이브러리 설치', ['lib', 'install', 'Servo'], 'lib');
  assert.deepEqual(r, { ok: false, error: T.busyNow });
});

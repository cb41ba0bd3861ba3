import { test } from 'node:test';
import assert from 'node:assert/strict';
import { T } from '../src/texts';
import { boardPortsSeen, initialState, openSketch, type WorkshopState } from '../src/state';
import { Boards } from '../src/workshop/boards';
import { FakeNative, fakeHost, held, settle } from './fakehost';
import type { Reply } from '../src/bridge';

const YAML = '# kept\nprofiles: {}\ndefault_fqbn: arduino:avr:nano\n';

function workshop(state: Partial<WorkshopState> = {}, simPort = '') {
  const native = new FakeNative({ 'Blink/Blink.ino': '', 'Blink/sketch.yaml': YAML });
  const rec = fakeHost(native, {
    ...openSketch(initialState, 'Blink', ['Blink/Blink.ino']),
    sketchYaml: YAML,
    tool: { checked: true, found: true, path: '/usr/bin/arduino-cli', version: '1' },
    ...state,
  });
  let polls = 0;
  const boards = new Boards(rec.host, {
    simPortFor: async () => simPort,
    monitor: () => ({ on: false, port: '' }),
    boardChosen: () => {},
    // One poll per test: the window "hides" once the first has been asked for.
    hidden: () => polls++ > 0,
  });
  return { native, rec, boards, store: rec.store };
}

test('a chosen port goes into sketch.yaml, keeping the rest; a write that fails says so and keeps the old text', async () => {
  const w = workshop();
  w.boards.choosePort('/dev/ttyACM0', true);
  await settle();
  const written = w.native.files.get('Blink/sketch.yaml')!;
  assert.match(written, /# kept/);
  assert.match(written, /default_port: \/dev\/ttyACM0/);
  assert.equal(w.store.state.sketchYaml, written);

  w.native.handlers.set('write', () => ({ ok: false, error: '쓸 수 없어요' }));
  w.boards.chooseBoard({ fqbn: 'arduino:avr:mega', name: 'Mega' }, true);
  await settle();
  assert.deepEqual(w.rec.said.at(-1), { text: T.saveFailed('Blink/sketch.yaml', '쓸 수 없어요'), kind: 'error' });
  assert.equal(w.store.state.sketchYaml, written);
  // A choice made without remembering writes nothing.
  const writes = w.native.calls('write').length;
  w.boards.choosePort('/dev/ttyUSB0', false);
  await settle();
  assert.equal(w.native.calls('write').length, writes);
});

test('a sketch.yaml written for a sketch that was left meanwhile is not taken as the open one\'s', async () => {
  const w = workshop();
  const reply = held<Reply>();
  w.native.handlers.set('write', () => reply.promise);
  w.boards.choosePort('/dev/ttyACM0', true);
  await settle();
  w.store.update((s) => ({ ...openSketch(s, 'Fade', ['Fade/Fade.ino']), sketchYaml: 'default_fqbn: arduino:avr:mega\n' }));
  reply.resolve({ ok: true });
  await settle();
  assert.equal(w.store.state.sketchYaml, 'default_fqbn: arduino:avr:mega\n');
});

async function pollOnce(name: string, port: string | null, board: string | undefined): Promise<void> {
  const w = workshop({ board: null, port: port ? { address: port, label: 'ttyACM0', connected: false } : null });
  w.native.handlers.set('usb', () => ({ ok: true, ports: ['/dev/ttyACM0'], usb: [] }));
  w.native.handlers.set('cli', () => ({
    ok: true,
    out: JSON.stringify({
      detected_ports: [{
        matching_boards: [{ name: 'Arduino Uno', fqbn: 'arduino:avr:uno' }],
        port: { address: '/dev/ttyACM0', label: '/dev/ttyACM0', protocol: 'serial', properties: { vid: '0x2341', pid: '0x0043' } },
      }],
    }),
  }));
  w.boards.portsWanted();
  await new Promise((r) => setTimeout(r, 10));
  await settle();
  const s = w.store.state;
  assert.deepEqual(s.ports.map((p) => [p.address, p.label]), [['/dev/ttyACM0', 'Arduino Uno']], name);
  assert.equal(s.detected.length, 1, name);
  assert.deepEqual(s.port, { address: '/dev/ttyACM0', label: 'Arduino Uno', connected: true }, name);
  assert.equal(s.board?.fqbn, board, name);
  assert.equal(boardPortsSeen(s), true, name);
}

test('a poll lists the ports with the boards seen on them; a lone port is chosen, the board seen on the chosen port taken', async () => {
  const cases: { name: string; port: string | null; board: string | undefined }[] = [
    // Chosen for the user, but the board only follows when the user picks the port.
    { name: 'no port chosen', port: null, board: undefined },
    { name: 'the remembered port', port: '/dev/ttyACM0', board: 'arduino:avr:uno' },
  ];
  for (const c of cases) await pollOnce(c.name, c.port, c.board);
});


test('the simulated board\'s port is listed but never chosen for the user, nor counted as a board seen', async () => {
  const sim = '/tmp/mrv-sim/pty';
  const w = workshop({ board: { fqbn: 'arduino:avr:uno', name: 'Uno' } }, sim);
  w.native.handlers.set('usb', () => ({ ok: true, ports: [], usb: [] }));
  w.native.handlers.set('cli', () => ({ ok: true, out: '{"detected_ports":[]}' }));
  w.boards.portsWanted();
  await new Promise((r) => setTimeout(r, 10));
  await settle();
  const s = w.store.state;
  assert.deepEqual(s.ports.map((p) => p.address), [sim]);
  assert.equal(s.simPort, sim);
  assert.equal(s.port, null);
  assert.equal(boardPortsSeen(s), false);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Bridge } from '../src/bridge';
import { MonitorSession, type SessionTexts } from '../src/monitor/session';

/** The native side, played by the test: it sees each message and answers when told. */
class Native {
  readonly bridge: Bridge;
  private queue: Record<string, unknown>[] = [];
  private waiting: ((m: Record<string, unknown>) => void)[] = [];
  constructor() {
    this.bridge = new Bridge((m) => {
      const w = this.waiting.shift();
      if (w) w(m);
      else this.queue.push(m);
    });
  }
  /** The next message the page sends. */
  next(): Promise<Record<string, unknown>> {
    const m = this.queue.shift();
    return m ? Promise.resolve(m) : new Promise((r) => this.waiting.push(r));
  }
  /** Expects `op` next and answers it with `result`. */
  async answer(op: string, result: Record<string, unknown>): Promise<Record<string, unknown>> {
    const m = await this.next();
    assert.equal(m.op, op, `expected ${op}, got ${JSON.stringify(m)}`);
    this.bridge.receive(m.id, result);
    await settle();
    return m;
  }
  pending(): number {
    return this.queue.length;
  }
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

const texts: SessionTexts = {
  opened: (p, b) => `opened ${p} ${b}`,
  closed: 'closed',
  stopped: 'stopped',
  startFailed: (why) => `failed: ${why}`,
  toolSaid: (t) => `tool: ${t}`,
  hint: (f) => `hint: ${f}`,
  gap: (s) => `gap ${s.toFixed(1)}초`,
  gapUnknown: 'gap ?',
  notReopened: 'not reopened',
  sendFailed: 'send failed',
};

function setup() {
  const native = new Native();
  const seen: string[] = [];
  let now = 1000;
  const flags = { uploading: false };
  const session = new MonitorSession(native.bridge, {
    text: (t) => seen.push(`text ${JSON.stringify(t)}`),
    note: (t, kind) => seen.push(`${kind} ${t}`),
    restart: () => seen.push('restart'),
    polled: () => {},
    changed: () => {},
  }, texts, () => flags.uploading, { now: () => now, sleep: () => Promise.resolve() });
  return { native, seen, session, flags, clock: (ms: number) => (now = ms) };
}

test('a failed start shows the native message and what the tool printed', async () => {
  const { native, seen, session } = setup();
  const started = session.start('/dev/ttyNOPE', 9600);
  const msg = await native.answer('monStart', {
    ok: false, port: '/dev/ttyNOPE', baud: 9600, error: '시리얼이 바로 닫혔어요 — 포트가 바쁘거나(다른 프로그램) 이름이 틀렸어요',
    text: 'Error opening port /dev/ttyNOPE\n',
  });
  assert.deepEqual({ port: msg.port, baud: msg.baud }, { port: '/dev/ttyNOPE', baud: 9600 });
  assert.equal(await started, false);
  assert.deepEqual(seen, [
    'restart',
    'fail failed: 시리얼이 바로 닫혔어요 — 포트가 바쁘거나(다른 프로그램) 이름이 틀렸어요',
    'fail tool: Error opening port /dev/ttyNOPE',
  ]);
  assert.equal(session.phase, 'off');
  assert.equal(native.pending(), 0, 'no poll after a failed start');

  // With the doctor's finding, that comes right after the message.
  seen.length = 0;
  const again = session.start('/dev/ttyACM0', 9600);
  await native.answer('monStart', {
    ok: false, port: '/dev/ttyACM0', baud: 9600, error: 'closed', text: '',
    hint: '포트를 다른 프로그램이 쓰고 있어요: screen (pid 4242)',
  });
  assert.equal(await again, false);
  assert.deepEqual(seen, ['restart', 'fail failed: closed', 'fail hint: 포트를 다른 프로그램이 쓰고 있어요: screen (pid 4242)']);
});

test('polling in order, the pause around an upload marked as a gap, then the board going away', async () => {
  const { native, seen, session, flags, clock } = setup();
  const started = session.start('/dev/ttyACM0', 115200);
  await native.answer('monStart', { ok: true, port: '/dev/ttyACM0', baud: 115200, text: 'hello\n', error: '' });
  assert.equal(await started, true);
  await native.answer('monRead', { ok: true, on: true, text: 'a' });
  // The upload closes the port: what was left is still shown, and the monitor is paused.
  flags.uploading = true;
  session.uploadStarted();
  clock(2000);
  await native.answer('monRead', { ok: true, on: false, text: 'b\n' });
  assert.equal(session.phase, 'paused');
  await native.answer('monRead', { ok: true, on: false, text: '' });
  flags.uploading = false;
  session.uploadEnded(true);
  // The reopened monitor's first poll: the gap, then the new run's text.
  clock(4500);
  await native.answer('monRead', { ok: true, on: true, text: 'c\n' });
  assert.equal(session.phase, 'on');
  await native.answer('monRead', { ok: true, on: true, text: '' });
  // The board went away.
  await native.answer('monRead', { ok: true, on: false, text: 'bye' });
  assert.equal(session.phase, 'off');
  assert.deepEqual(seen, [
    'restart', 'note opened /dev/ttyACM0 115200', 'text "hello\\n"', 'text "a"', 'text "b\\n"',
    'gap gap 2.5초', 'restart', 'text "c\\n"', 'text "bye"', 'fail stopped',
  ]);
  await settle();
  assert.equal(native.pending(), 0, 'polling ended');
});

test('the upload reply overtaking the reopened monitor is not taken for a lost board', async () => {
  const { native, seen, session, flags } = setup();
  void session.start('/dev/ttyACM0', 9600);
  await native.answer('monStart', { ok: true, baud: 9600, text: '' });
  flags.uploading = true;
  await native.answer('monRead', { ok: true, on: false, text: '' });
  flags.uploading = false; // the reply came first
  await native.answer('monRead', { ok: true, on: false, text: '' });
  assert.equal(session.phase, 'paused');
  await native.answer('monRead', { ok: true, on: true, text: 'x' });
  assert.equal(session.phase, 'on');
  assert.ok(seen.some((s) => s.startsWith('gap gap ')), seen.join('\n'));
  // A monitor that did not come back after an upload is told as such.
  flags.uploading = true;
  await native.answer('monRead', { ok: true, on: false, text: '' });
  flags.uploading = false;
  await native.answer('monRead', { ok: true, on: false, text: '' });
  await native.answer('monRead', { ok: true, on: false, text: '' });
  assert.equal(session.phase, 'off');
  assert.equal(seen[seen.length - 1], 'fail not reopened');
});

test('an upload the page did not see closing still marks the gap', async () => {
  const { native, seen, session } = setup();
  void session.start('/dev/ttyACM0', 9600);
  await native.answer('monStart', { ok: true, baud: 9600, text: '' });
  session.uploadStarted();
  session.uploadEnded(true);
  assert.deepEqual(seen.slice(-2), ['gap gap ?', 'restart']);
  await native.answer('monRead', { ok: true, on: true, text: '' });
});

test('stop waits for the poll in flight, then reads what is left: never two polls at once', async () => {
  const { native, seen, session } = setup();
  void session.start('/dev/ttyACM0', 9600);
  await native.answer('monStart', { ok: true, baud: 9600, text: '' });
  const inFlight = await native.next();
  assert.equal(inFlight.op, 'monRead');
  const stopped = session.stop();
  const stop = await native.next();
  assert.equal(stop.op, 'monStop');
  native.bridge.receive(inFlight.id, { ok: true, on: true, text: 'late ' });
  native.bridge.receive(stop.id, { ok: true });
  await settle();
  await native.answer('monRead', { ok: true, on: false, text: 'last\n' });
  await stopped;
  assert.deepEqual(seen.slice(-3), ['text "late "', 'text "last\\n"', 'note closed']);
  await settle();
  assert.equal(native.pending(), 0);
});

test('send passes the line ending; a refused send is told', async () => {
  const { native, seen, session } = setup();
  const sent = session.send('LED 켜', '\r\n');
  const m = await native.answer('monSend', { ok: false, on: false });
  assert.deepEqual({ text: m.text, end: m.end }, { text: 'LED 켜', end: '\r\n' });
  assert.equal(await sent, false);
  assert.deepEqual(seen, ['fail send failed']);
});

test('a board that went away is looked for; found on another port the gap names both ports', async () => {
  const { native, seen, session, clock } = setup();
  const movedTo: string[] = [];
  (session as unknown as { events: { moved(f: string, t: string): void } }).events.moved = (_f, t) => movedTo.push(t);
  (session as unknown as { texts: SessionTexts }).texts = {
    ...texts, moved: (f, t) => `moved ${f} ${t}`, back: (s) => `back ${s.toFixed(1)}초`,
  };
  void session.start('/dev/ttyACM0', 115200);
  await native.answer('monStart', { ok: true, baud: 115200, text: '' });
  clock(1000);
  await native.answer('monRead', { ok: true, on: false, following: true, text: 'last\n' });
  assert.equal(session.phase, 'paused');
  await native.answer('monRead', { ok: true, on: false, following: true, text: '' });
  assert.equal(session.phase, 'paused', 'still looking, not stopped');
  clock(2500);
  await native.answer('monRead', {
    ok: true, on: true, port: '/dev/ttyACM1', text: 'hi\n', moved: { from: '/dev/ttyACM0', to: '/dev/ttyACM1' },
  });
  assert.equal(session.phase, 'on');
  assert.equal(session.port, '/dev/ttyACM1');
  assert.deepEqual(movedTo, ['/dev/ttyACM1']);
  // The reply's text is the closed run's last: it comes before the mark.
  assert.deepEqual(seen.slice(-4), ['text "last\\n"', 'text "hi\\n"', 'gap moved /dev/ttyACM0 /dev/ttyACM1', 'restart']);

  // Gone and back on another port between two polls, never seen paused: marked all the same.
  await native.answer('monRead', {
    ok: true, on: true, port: '/dev/ttyACM0', text: 'tail\n', moved: { from: '/dev/ttyACM1', to: '/dev/ttyACM0' },
  });
  assert.equal(session.phase, 'on');
  assert.equal(session.port, '/dev/ttyACM0');
  assert.deepEqual(seen.slice(-3), ['text "tail\\n"', 'gap moved /dev/ttyACM1 /dev/ttyACM0', 'restart']);

  // Back on the same port: the gap says how long it was gone.
  clock(3000);
  await native.answer('monRead', { ok: true, on: false, following: true, text: '' });
  clock(4200);
  await native.answer('monRead', { ok: true, on: true, text: '' });
  assert.deepEqual(seen.slice(-2), ['gap back 1.2초', 'restart']);
  // Given up by the native side: the monitor has stopped.
  await native.answer('monRead', { ok: true, on: false, text: '' });
  assert.equal(session.phase, 'off');
});

test('send modes: hex goes out without a line ending, escapes are asked for, a monitor name rides along', async () => {
  const { native, seen, session } = setup();
  session.id = 'b';
  const hex = session.send('01 A0 FF', '\n', 'hex');
  const h = await native.answer('monSend', { ok: true, on: true });
  assert.deepEqual({ ...h, id: undefined }, { op: 'monSend', hex: '01 A0 FF', monitor: 'b', id: undefined });
  assert.equal(await hex, true);
  const esc = session.send('\\x1b[2J', '\r', 'escapes');
  const e = await native.answer('monSend', { ok: false, error: '이스케이프를 읽을 수 없어요' });
  assert.deepEqual({ text: e.text, end: e.end, escapes: e.escapes, monitor: e.monitor },
    { text: '\\x1b[2J', end: '\r', escapes: true, monitor: 'b' });
  assert.equal(await esc, false);
  assert.deepEqual(seen, ['fail 이스케이프를 읽을 수 없어요']);
});

test('the log file: started in a folder, its size followed from the polls, and ended', async () => {
  const { native, session } = setup();
  void session.start('/dev/ttyACM0', 9600);
  await native.answer('monStart', { ok: true, baud: 9600, text: '' });
  const started = session.setLog(true, 'Blink', true, 1024);
  // The poll loop and the log call interleave: answer whichever comes.
  for (let i = 0; i < 2; i++) {
    const m = await native.next();
    if (m.op === 'monLog') {
      assert.deepEqual({ on: m.on, dir: m.dir, stamps: m.stamps, limit: m.limit }, { on: true, dir: 'Blink', stamps: true, limit: 1024 });
      native.bridge.receive(m.id, { ok: true, on: true, path: 'Blink/serial-20260101-120000.txt', bytes: 0, full: false });
    } else native.bridge.receive(m.id, { ok: true, on: true, text: '' });
    await settle();
  }
  assert.deepEqual(await started, { ok: true, error: '' });
  assert.deepEqual(session.logFile, { path: 'Blink/serial-20260101-120000.txt', bytes: 0, full: false });
  await native.answer('monRead', { ok: true, on: true, text: 'x\n', log: { path: 'Blink/serial-20260101-120000.txt', bytes: 1024, full: true } });
  assert.deepEqual(session.logFile, { path: 'Blink/serial-20260101-120000.txt', bytes: 1024, full: true });
  const ended = session.setLog(false, '', false, 0);
  for (;;) {
    const m = await native.next();
    if (m.op === 'monLog') {
      assert.equal(m.on, false);
      native.bridge.receive(m.id, { ok: true, on: false, path: 'Blink/serial-20260101-120000.txt', bytes: 1024, full: true });
      break;
    }
    native.bridge.receive(m.id, { ok: true, on: true, text: '' });
    await settle();
  }
  await ended;
  assert.equal(session.logFile, null);
});

test('a poll asked before the log started, answered in the same turn, does not erase the log', async () => {
  const { native, session } = setup();
  void session.start('/dev/ttyACM0', 9600);
  await native.answer('monStart', { ok: true, baud: 9600, text: '' });
  // The poll goes out first, then the log's start; both replies arrive together, the poll's
  // first (it was queued first), as one delivery from the native side gives them.
  const poll = await native.next();
  assert.equal(poll.op, 'monRead');
  const started = session.setLog(true, 'Blink', false, 1024);
  const log = await native.next();
  assert.equal(log.op, 'monLog');
  native.bridge.receive(poll.id, { ok: true, on: true, text: 'x\n' });
  native.bridge.receive(log.id, { ok: true, on: true, path: 'Blink/serial-20260101-120000.txt', bytes: 0, full: false });
  await settle();
  assert.deepEqual(await started, { ok: true, error: '' });
  assert.deepEqual(session.logFile, { path: 'Blink/serial-20260101-120000.txt', bytes: 0, full: false });
  // A poll asked after the start is believed again.
  await native.answer('monRead', { ok: true, on: true, text: '', log: { path: 'Blink/serial-20260101-120000.txt', bytes: 10, full: false } });
  assert.deepEqual(session.logFile, { path: 'Blink/serial-20260101-120000.txt', bytes: 10, full: false });
});

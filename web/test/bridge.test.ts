import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Bridge, streamedChunks } from '../src/bridge';

test('replies pair with requests by id, in any order; stray replies are ignored', async () => {
  const sent: Record<string, unknown>[] = [];
  const b = new Bridge((m) => sent.push(m));
  const one = b.call('read', { path: 'a' });
  const two = b.call('ls');
  assert.deepEqual(sent.map((m) => m.op), ['read', 'ls']);
  assert.equal(sent[0]!.path, 'a');
  assert.notEqual(sent[0]!.id, sent[1]!.id);
  b.receive('nobody', { ok: true });
  b.receive(sent[1]!.id, { ok: true, files: [] });
  b.receive(sent[0]!.id, { ok: false, error: '못 읽음: a' });
  assert.deepEqual(await two, { ok: true, files: [] });
  assert.deepEqual(await one, { ok: false, error: '못 읽음: a' });
  b.receive(sent[0]!.id, { ok: true }); // a second reply to the same id changes nothing
  assert.equal(b.waiting, 0);
});

test('an argument named like the envelope cannot replace it', async () => {
  const sent: Record<string, unknown>[] = [];
  const b = new Bridge((m) => sent.push(m));
  // Not a literal, so the types let through what a careless caller could slip in.
  const args = { op: 'openUrl', id: 'x', args: ['version'] };
  void b.call('cli', args);
  assert.equal(sent[0]!.op, 'cli');
  assert.notEqual(sent[0]!.id, 'x');
});

test('streamed output reaches its run in order, before the reply; without streaming none', async () => {
  const sent: Record<string, unknown>[] = [];
  const b = new Bridge((m) => sent.push(m));
  const pieces: string[] = [];
  const run = b.call('cli', { args: ['compile'], stream: true }, { onOut: (c) => pieces.push(c.out + '|' + c.err) });
  const id = sent[0]!.id;
  b.receiveOut(id, { out: 'a', err: '' });
  b.receiveOut(id, { out: '', err: 'b' });
  b.receiveOut('other', { out: 'x', err: '' });
  b.receiveOut(id, null);
  b.receiveOut(id, { out: 3 });
  b.receive(id, { ok: true, out: 'a', err: 'b' });
  const r = await run;
  assert.deepEqual(pieces, ['a|', '|b', '|']);
  assert.equal(streamedChunks(r), 3);
  assert.deepEqual(Object.keys(r), ['ok', 'out', 'err'], 'the count is not part of the reply');
  const plain = b.call('cli', { args: ['compile'] });
  b.receive(sent[1]!.id, { ok: true });
  assert.equal(streamedChunks(await plain), 0);
});

test('without the program, or when posting throws, calls fail with a reply', async () => {
  assert.deepEqual(await new Bridge(null, '브리지 없음').call('info'), { ok: false, error: '브리지 없음' });
  const r = await new Bridge(() => { throw new Error('gone'); }).call('info');
  assert.equal(r.ok, false);
  assert.match(String(r.error), /gone/);
  const b = new Bridge(() => {});
  const empty = b.call('usb');
  b.receive('w1', 'not an object');
  assert.deepEqual(await empty, {});
});

test('a call tells its id as it is sent, and a piece tells what was left out before it', async () => {
  const sent: Record<string, unknown>[] = [];
  const b = new Bridge((m) => sent.push(m));
  let id = '';
  const gaps: (number | undefined)[] = [];
  const run = b.call('cli', { args: ['compile'], stream: true }, { onId: (i) => (id = i), onOut: (c) => gaps.push(c.gap) });
  assert.equal(id, sent[0]!.id);
  b.receiveOut(id, { out: 'a', err: '' });
  b.receiveOut(id, { out: 'b', err: '', gap: 123456 });
  b.receiveOut(id, { out: 'c', err: '', gap: 'many' });
  b.receiveOut(id, { out: 'd', err: '', gap: -1 });
  b.receive(id, { ok: true });
  await run;
  assert.deepEqual(gaps, [undefined, 123456, undefined, undefined]);
});

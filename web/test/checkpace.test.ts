import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CheckPace, QUIET_MAX_MS, QUIET_MIN_MS, quietDelay, type PaceClock } from '../src/code/checkpace';

/** A clock the test moves by hand. */
class FakeClock implements PaceClock {
  t = 0;
  private next = 1;
  private due = new Map<number, { at: number; fn: () => void }>();
  now = () => this.t;
  set = (fn: () => void, ms: number) => {
    this.due.set(this.next, { at: this.t + ms, fn });
    return this.next++;
  };
  clear = (id: number) => void this.due.delete(id);
  advance(ms: number): void {
    const end = this.t + ms;
    for (;;) {
      const first = [...this.due.entries()].filter(([, d]) => d.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!first) break;
      this.due.delete(first[0]);
      this.t = first[1].at;
      first[1].fn();
    }
    this.t = end;
  }
  get pending(): number {
    return this.due.size;
  }
}

test('the quiet time before a check follows how long the last one took, within its bounds', () => {
  const cases: [number | undefined, number][] = [
    [undefined, QUIET_MIN_MS],
    [5, QUIET_MIN_MS],
    [80, 160],
    [120, 240],
    [2000, QUIET_MAX_MS],
  ];
  for (const [took, want] of cases) assert.equal(quietDelay(took), want, `after a check of ${took} ms`);
});

test('a document is checked once typing pauses, not after each change, and never twice for one pause', () => {
  const clock = new FakeClock();
  const checked: [number, string][] = [];
  const pace = new CheckPace((uri) => checked.push([clock.now(), uri]), clock);
  const later = () => checked.slice(1).map(([, u]) => u);
  // Keystrokes closer together than the quiet time: no check while they come.
  for (let i = 0; i < 5; i++) {
    pace.edited('a');
    clock.advance(QUIET_MIN_MS - 10);
  }
  assert.equal(checked.length, 0);
  clock.advance(10);
  assert.deepEqual(checked, [[5 * (QUIET_MIN_MS - 10) + 10, 'a']]);
  clock.advance(1000);
  assert.equal(checked.length, 1);
  // Documents are paced apart: typing in one does not hold back the other's check.
  pace.edited('a');
  pace.edited('b');
  clock.advance(QUIET_MIN_MS / 2);
  pace.edited('a');
  clock.advance(QUIET_MIN_MS / 2);
  assert.deepEqual(later(), ['b']);
  clock.advance(QUIET_MIN_MS / 2);
  assert.deepEqual(later(), ['b', 'a']);
});

test('a long check makes the next pause longer; reports the page did not ask for change nothing', () => {
  const clock = new FakeClock();
  const checked: number[] = [];
  const pace = new CheckPace(() => checked.push(clock.now()), clock);
  pace.reported('a'); // diagnostics of the document's opening: no check was asked
  pace.edited('a');
  clock.advance(QUIET_MIN_MS);
  assert.deepEqual(checked, [QUIET_MIN_MS]);
  clock.advance(110); // the server took 110 ms
  pace.reported('a');
  pace.reported('a'); // a second report of the same check measures nothing more
  const start = clock.now();
  pace.edited('a');
  clock.advance(219);
  assert.equal(checked.length, 1);
  clock.advance(1);
  assert.deepEqual(checked, [QUIET_MIN_MS, start + 220]);
});

test('forgetting a document, or all of them, drops the checks waiting for a pause', () => {
  const clock = new FakeClock();
  const checked: string[] = [];
  const pace = new CheckPace((uri) => checked.push(uri), clock);
  pace.edited('a');
  pace.edited('b');
  pace.forget('a');
  clock.advance(QUIET_MAX_MS);
  assert.deepEqual(checked, ['b']);
  pace.edited('a');
  pace.edited('b');
  pace.forget();
  assert.equal(clock.pending, 0);
  clock.advance(QUIET_MAX_MS);
  assert.deepEqual(checked, ['b']);
});

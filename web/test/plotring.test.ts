import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MAX_SERIES, PlotRing, clampWindow } from '../src/plot/ring';

const arr = (a: ArrayLike<number>) => Array.from(a, (v) => (Number.isNaN(v) ? null : v));

test('the window keeps the newest points as one contiguous view', () => {
  const r = new PlotRing(50);
  for (let i = 0; i < 120; i++) r.add(['a'], [i * 10]);
  const v = r.view();
  assert.equal(r.length, 50);
  assert.deepEqual(arr(v.x), Array.from({ length: 50 }, (_, i) => 70 + i));
  assert.deepEqual(arr(v.ys[0]!), Array.from({ length: 50 }, (_, i) => (70 + i) * 10));
  assert.deepEqual(r.kept, [50]);
});

test('series that come and go: gaps, counts, refusal past 32', () => {
  const r = new PlotRing(50);
  r.add(['a'], [1]);
  r.add(['b', 'a'], [2, 3]);
  r.add(['c'], [4]);
  assert.deepEqual(r.names, ['a', 'b', 'c']);
  const v = r.view();
  assert.deepEqual(v.ys.map(arr), [[1, 3, null], [null, 2, null], [null, null, 4]]);
  assert.deepEqual(r.kept, [2, 1, 1]);
  // Counts follow the points that leave the window.
  for (let i = 0; i < 49; i++) r.add(['c'], [i]);
  assert.deepEqual(r.kept, [0, 0, 50]);

  const many = new PlotRing(50);
  const names = Array.from({ length: 40 }, (_, i) => `s${i}`);
  assert.equal(many.add(names, names.map((_, i) => i)), true);
  assert.equal(many.names.length, MAX_SERIES);
  assert.equal(many.refused.size, 8);
  assert.equal(many.add(['s35'], [1]), false, 'a point of refused series only is not kept');
  assert.equal(many.length, 1);
  const wide = Array.from({ length: 300 }, (_, i) => `w${i}`);
  assert.equal(many.add(['s0', ...wide], [7, ...wide.map(() => 1)]), true, 'a line of many values');
  assert.equal(many.view().ys[0]![1], 7);
});

test('resizing keeps the newest points; the window stays within 50 and 100,000', () => {
  const r = new PlotRing(100);
  for (let i = 0; i < 80; i++) r.add(['a', 'b'], [i, i % 2 ? i : NaN]);
  r.resize(60);
  assert.equal(r.length, 60);
  assert.deepEqual(arr(r.view().x), Array.from({ length: 60 }, (_, i) => 20 + i));
  assert.deepEqual(r.kept, [60, 30]);
  r.add(['a'], [1000]);
  assert.equal(r.view().x[59], 80);
  r.resize(5000);
  assert.equal(r.length, 60);
  for (let i = 0; i < 10; i++) r.add(['a'], [i]);
  assert.equal(r.length, 70);
  assert.deepEqual(arr(r.view().x.subarray(58, 62)), [79, 80, 81, 82]);
  assert.deepEqual([clampWindow(1), clampWindow(1e9), clampWindow(NaN), clampWindow(1234.4)], [50, 100000, 1000, 1234]);
});

test('range skips gaps and hidden series; CSV holds the shown series', () => {
  const r = new PlotRing(50);
  r.add(['a', 'b'], [1, -5]);
  r.add(['b'], [7]);
  r.add(['a', 'b,c'], [2.5, 100]);
  assert.deepEqual(r.range(() => true), [-5, 100]);
  assert.deepEqual(r.range((i) => i === 0), [1, 2.5]);
  assert.equal(r.range(() => false), null);
  assert.equal(r.csv('n'), 'n,a,b,"b,c"\n0,1,-5,\n1,,7,\n2,2.5,,100\n');
  assert.equal(r.csv('n', (i) => i !== 1), 'n,a,"b,c"\n0,1,\n1,,\n2,2.5,100\n');
  r.clear();
  assert.equal(r.length, 0);
  assert.deepEqual(r.names, []);
  assert.equal(r.csv('n'), 'n\n');
});

test('each point keeps its arrival time in seconds since the first, through a resize and a clear', async () => {
  const { windowStart } = await import('../src/plot/ring');
  const ring = new PlotRing(100);
  [5000, 5250, 5250, 6500].forEach((ms, i) => ring.add(['a'], [i], 1, ms));
  assert.deepEqual([...ring.view().t!], [0, 0.25, 0.25, 1.5]);
  ring.resize(50);
  assert.deepEqual([...ring.view().t!], [0, 0.25, 0.25, 1.5]);
  // The last second: the points at or after 0.5 s.
  assert.equal(windowStart(ring.view().t!, 1), 3);
  assert.equal(windowStart(ring.view().t!, 10), 0);
  assert.equal(windowStart(new Float64Array(), 10), 0);
  ring.clear();
  ring.add(['a'], [1], 1, 9000);
  assert.deepEqual([...ring.view().t!], [0]);
});

test('a wheel zoom scales around the pointer and stays inside the data', async () => {
  const { zoomRange } = await import('../src/plot/ring');
  const cases: [number, number, number, number, [number, number]][] = [
    // lo, hi, at, factor → range (data 0..100)
    [0, 100, 50, 0.5, [25, 75]],
    [0, 100, 0, 0.5, [0, 50]],
    [20, 40, 30, 2, [10, 50]],
    [0, 20, 0, 2, [0, 40]], // would go below the data: shifted in
    [90, 100, 100, 2, [80, 100]],
    [10, 90, 50, 2, [0, 100]], // wider than the data: all of it
  ];
  for (const [lo, hi, at, f, want] of cases) assert.deepEqual(zoomRange(lo, hi, at, f, 0, 100), want, `${lo} ${hi} ${at} ${f}`);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import uPlot from 'uplot';
import { DirectLines } from '../src/plot/lines';

// The chart's own line builder and the direct strokes, given the same chart, must visit
// the same pixels in the same order.

type Op = [string, ...unknown[]];

/** Stands in for Path2D and for the canvas: records what is drawn. */
class Recorder {
  ops: Op[] = [];
  state: Record<string, unknown> = {};
  depth = 0;
  lineTo(x: number, y: number) { this.ops.push(['lineTo', x, y]); }
  moveTo(x: number, y: number) { this.ops.push(['moveTo', x, y]); }
  rect(...a: number[]) { this.ops.push(['rect', ...a]); }
  beginPath() { this.ops.push(['beginPath']); }
  clip() { this.ops.push(['clip']); }
  stroke() { this.ops.push(['stroke', this.state.strokeStyle, this.state.lineWidth, this.state.lineJoin, this.state.lineCap]); }
  translate(x: number, y: number) { this.ops.push(['translate', x, y]); }
  setLineDash(d: number[]) { this.ops.push(['dash', ...d]); }
  save() { this.depth++; }
  restore() { this.depth--; }
  set strokeStyle(v: unknown) { this.state.strokeStyle = v; }
  set lineWidth(v: unknown) { this.state.lineWidth = v; }
  set lineJoin(v: unknown) { this.state.lineJoin = v; }
  set lineCap(v: unknown) { this.state.lineCap = v; }
  /** The points of the last path begun. */
  get line(): Op[] {
    const from = this.ops.map((o) => o[0]).lastIndexOf('beginPath');
    return this.ops.slice(from + 1).filter((o) => o[0] === 'lineTo' || o[0] === 'moveTo');
  }
}

/** A chart as both drawings see it: linear scales, a plot area, one series. */
function chart(xs: number[], ys: number[], x: [number, number], y: [number, number], width = 300) {
  const scale = (key: string, ori: number, [min, max]: [number, number]) =>
    ({ key, ori, dir: 1, distr: 1, min, max, valToPct: (v: number) => (v - min) / (max - min) });
  const sx = scale('x', 0, x);
  const bbox = { left: 40, top: 10, width, height: 120 };
  const data = [Float64Array.from(xs), Float64Array.from(ys)];
  const ctx = new Recorder();
  const u = {
    mode: 1, data, _data: data, bbox, ctx, bands: [],
    scales: { x: sx, y: scale('y', 1, y) },
    series: [{ scale: 'x' }, { scale: 'y', stroke: () => '#2f80ed', width: 1, pxAlign: 1, pxRound: Math.round, spanGaps: false,
      gaps: (_u: unknown, _i: number, _a: number, _b: number, g: unknown) => g }],
    valToPosH: (v: number, s: typeof sx, dim: number, off: number) => off + dim * s.valToPct(v),
    valToPosV: (v: number, s: typeof sx, dim: number, off: number) => off + dim * (1 - s.valToPct(v)),
    posToVal: (pos: number) => x[0] + ((pos - bbox.left) / bbox.width) * (x[1] - x[0]),
  };
  return { u: u as unknown as uPlot, ctx };
}

function theChartsLine(u: uPlot, from: number, to: number): Op[] {
  const saved = (globalThis as Record<string, unknown>).Path2D;
  (globalThis as Record<string, unknown>).Path2D = Recorder;
  try {
    const paths = uPlot.paths.linear!()(u, 1, from, to) as unknown as { stroke: Recorder };
    return paths.stroke.line;
  } finally {
    (globalThis as Record<string, unknown>).Path2D = saved;
  }
}

const wave = (n: number, f: (i: number) => number) => Array.from({ length: n }, (_, i) => f(i));

test('direct strokes follow the chart\'s own line point for point', () => {
  const cases: { name: string; xs: number[]; ys: number[]; x: [number, number]; from?: number; to?: number }[] = [
    { name: 'a few points', xs: [0, 1, 2, 3], ys: [1, 3, 2, 5], x: [0, 3] },
    { name: 'a gap of no value', xs: wave(10, (i) => i), ys: wave(10, (i) => (i === 4 ? NaN : i % 3)), x: [0, 9] },
    { name: 'a full window scrolled on', xs: wave(1000, (i) => 500 + i), ys: wave(1000, (i) => Math.sin(i / 40)), x: [500, 1499] },
    { name: 'many points to a pixel', xs: wave(5000, (i) => i), ys: wave(5000, (i) => Math.sin(i / 90) + ((i * 7919) % 13) / 20), x: [0, 4999] },
    { name: 'many points with gaps', xs: wave(3000, (i) => i), ys: wave(3000, (i) => (i % 500 < 20 ? NaN : Math.cos(i / 50))), x: [0, 2999] },
    { name: 'part of the points in view', xs: wave(400, (i) => i), ys: wave(400, (i) => i % 17), x: [100, 300], from: 99, to: 301 },
  ];
  for (const c of cases) {
    const from = c.from ?? 0;
    const to = c.to ?? c.xs.length - 1;
    const { u, ctx } = chart(c.xs, c.ys, c.x, [-2, 20]);
    const lines = new DirectLines();
    assert.equal(lines.paths(u, 1, from, to), null, `${c.name}: the chart gets no path of its own`);
    lines.drawSeries(u, 1);
    const want = theChartsLine(u, from, to);
    assert.ok(want.length > 2, c.name);
    assert.deepEqual(ctx.line, want, c.name);
    assert.equal(ctx.depth, 0, `${c.name}: the canvas's state is given back`);
  }
});

test('a direct stroke is clipped to the plot and styled as the chart strokes it', () => {
  const { u, ctx } = chart([0, 1, 2], [0, 5, 1], [0, 2], [0, 5]);
  const lines = new DirectLines();
  lines.paths(u, 1, 0, 2);
  lines.drawSeries(u, 1);
  // A one-pixel line sits on pixel centres, and the clip reaches half a line past the plot.
  assert.deepEqual(ctx.ops.slice(0, 4), [['translate', 0.5, 0.5], ['beginPath'], ['rect', 39.5, 9.5, 301, 121], ['clip']]);
  assert.deepEqual(ctx.ops.at(-1), ['stroke', '#2f80ed', 1, 'round', 'butt']);
  // Drawn once for the points it was asked to draw: a hook without a new request draws nothing.
  const drawn = ctx.ops.length;
  lines.drawSeries(u, 1);
  assert.equal(ctx.ops.length, drawn);
});

// The plotter's lines, stroked straight onto the chart's canvas.
//
// The chart library builds a new Path2D for every line and another for its clip at every
// draw. The plotter draws every frame while a board sends, so with thousands of points
// that is megabytes a second of native path memory, given back only when the page's
// garbage collector next runs; on a board that never stops the page's memory swings by
// hundreds of megabytes between collections. This draws the same lines, point for point,
// with the canvas's own path, which leaves nothing behind after the frame.
//
// The chart is told each series has no path (so it draws none) and reports the points it
// would have drawn; the `drawSeries` hook, called where the chart would stroke the line,
// strokes it. For a horizontal X axis increasing to the right, which is the plotter's.
import type uPlot from 'uplot';

/** Series the chart may have (the plotter's series and its X). */
const MOST = 64;
const NO_DASH: number[] = [];

type Scale = uPlot.Scale;
type Pos = (val: number, scale: Scale, dim: number, off: number) => number;

/** What the chart keeps for its own drawing, which its published types leave out. */
interface ChartInternals {
  valToPosH: Pos;
  valToPosV: Pos;
}

interface SeriesInternals {
  pxRound?: (v: number) => number;
  pxAlign?: number | boolean;
}

export class DirectLines {
  private from = new Int32Array(MOST).fill(-1);
  private to = new Int32Array(MOST).fill(-1);

  /** The series' path builder: remembers the points to draw and gives the chart no path. */
  readonly paths: uPlot.Series.PathBuilder = (_u, si, idx0, idx1) => {
    if (si < MOST) {
      this.from[si] = idx0;
      this.to[si] = idx1;
    }
    return null;
  };

  /** The chart's `drawSeries` hook: strokes the line the builder was asked for. */
  readonly drawSeries = (u: uPlot, si: number): void => {
    if (si >= MOST || this.from[si]! < 0) return;
    strokeLine(u, si, this.from[si]!, this.to[si]!);
    this.from[si] = -1;
  };
}

/** The first and last index in [i0, i1] with a value (as the chart finds them). */
function edge(ys: ArrayLike<number | null | undefined>, i0: number, i1: number, first: boolean): number {
  if (first) {
    for (let i = i0; i <= i1; i++) if (ys[i] != null) return i;
  } else {
    for (let i = i1; i >= i0; i--) if (ys[i] != null) return i;
  }
  return -1;
}

/** The chart's rounding of a line width to device pixels. */
function roundDec(val: number, dec: number): number {
  if (Number.isInteger(val)) return val;
  const p = 10 ** dec;
  return Math.round(val * p * (1 + Number.EPSILON)) / p;
}

/**
 * Strokes series `si` between data indices `idx0` and `idx1` the way the chart's linear
 * path does: one line through the points, and where four or more points fall on each
 * pixel column, one vertical stroke per column from its lowest to its highest value.
 */
function strokeLine(u: uPlot, si: number, idx0: number, idx1: number): void {
  const s = u.series[si]!;
  const stroke = typeof s.stroke === 'function' ? s.stroke(u, si) : s.stroke;
  const width = roundDec((s.width ?? 1) * (globalThis.devicePixelRatio || 1), 3);
  if (!stroke || !(width > 0)) return;
  const xs = u.data[0] as ArrayLike<number>;
  const ys = u.data[si] as ArrayLike<number | null | undefined>;
  const first = edge(ys, idx0, idx1, true);
  const last = edge(ys, idx0, idx1, false);
  if (first < 0) return;
  const chart = u as unknown as ChartInternals;
  const sx = u.scales[u.series[0]!.scale ?? 'x']!;
  const sy = u.scales[s.scale ?? 'y']!;
  const { left, top, width: w, height: h } = u.bbox;
  const round = (s as SeriesInternals).pxRound ?? Math.round;
  const ctx = u.ctx;
  const offset = (width % 2) / 2;
  ctx.save();
  if ((s as SeriesInternals).pxAlign !== 0 && (s as SeriesInternals).pxAlign !== false && offset > 0) {
    ctx.translate(offset, offset);
  }
  // The plot's area, widened by half the line so a line along its edge shows whole.
  ctx.beginPath();
  ctx.rect(left - width / 2, top - width / 2, w + width, h + width);
  ctx.clip();
  ctx.strokeStyle = stroke;
  ctx.lineWidth = width;
  ctx.lineJoin = 'round';
  ctx.lineCap = s.cap ?? 'butt';
  ctx.setLineDash(s.dash ?? NO_DASH);
  ctx.beginPath();
  const posY = (v: number) => round(chart.valToPosV(v, sy, h, top));
  if (last - first >= w * 4) {
    // Many points to a pixel column: the column's lowest and highest value, once.
    const posX = (v: number) => round(chart.valToPosH(v, sx, w, left));
    let accX = posX(xs[first]!);
    let nextX = u.posToVal(accX + 1, sx.key!, true);
    let minY: number | null = null;
    let maxY = 0;
    let inY = 0;
    let outY = 0;
    for (let i = first; i <= last; i++) {
      const xv = xs[i]!;
      const x = xv < nextX ? accX : posX(xv);
      const yv = ys[i];
      if (x === accX) {
        if (yv != null) {
          outY = yv;
          if (minY === null) {
            ctx.lineTo(x, posY(outY));
            inY = minY = maxY = outY;
          } else if (outY < minY) minY = outY;
          else if (outY > maxY) maxY = outY;
        }
      } else {
        if (minY !== null) column(ctx, accX, posY(minY), posY(maxY), posY(inY), posY(outY));
        if (yv != null) {
          outY = yv;
          ctx.lineTo(x, posY(outY));
          minY = maxY = inY = outY;
        } else minY = null;
        accX = x;
        nextX = u.posToVal(accX + 1, sx.key!, true);
      }
    }
    if (minY !== null && minY !== maxY) column(ctx, accX, posY(minY), posY(maxY), posY(inY), posY(outY));
  } else {
    for (let i = first; i <= last; i++) {
      const yv = ys[i];
      if (yv != null) ctx.lineTo(round(chart.valToPosH(xs[i]!, sx, w, left)), posY(yv));
    }
  }
  ctx.stroke();
  ctx.restore();
}

/** One pixel column of many points: down to its lowest, up to its highest, on to the last. */
function column(ctx: CanvasRenderingContext2D, x: number, minY: number, maxY: number, inY: number, outY: number): void {
  if (minY === maxY) return;
  if (inY !== minY && outY !== minY) ctx.lineTo(x, minY);
  if (inY !== maxY && outY !== maxY) ctx.lineTo(x, maxY);
  ctx.lineTo(x, outY);
}

// The plotter's data: the last `size` points of up to 32 series in flat typed arrays.
//
// Each array is twice the window long and every value is written at its slot and again
// one window further on, so the last n points are always one contiguous stretch: the
// chart draws from subarray views without copying anything per frame. A series without a
// value at a point holds NaN there.

export const MAX_SERIES = 32;
export const MIN_WINDOW = 50;
export const MAX_WINDOW = 100000;
export const DEFAULT_WINDOW = 1000;

export function clampWindow(n: number): number {
  if (!Number.isFinite(n)) return DEFAULT_WINDOW;
  return Math.min(MAX_WINDOW, Math.max(MIN_WINDOW, Math.round(n)));
}

export interface PlotView {
  /** Point numbers, counted from the start of the plot. */
  x: Float64Array;
  /** Arrival times, in seconds since the first point (NaN where none was given). */
  t?: Float64Array;
  /** One array per series, in the order of `names`. */
  ys: Float64Array[];
}

export class PlotRing {
  private cap: number;
  private xs: Float64Array;
  private ts: Float64Array;
  private t0 = NaN; // arrival time (ms) of the first point since the clear
  private cols: Float64Array[] = [];
  private counts: number[] = [];
  private order: string[] = [];
  private slots = new Map<string, number>();
  private w = 0; // the next slot to write
  private n = 0; // points kept
  private seq = 0; // number of the next point
  private scratch = new Int32Array(256); // series of each value of the point being added
  /** Series names met after the 32nd, which are not kept (the first hundred of them). */
  readonly refused = new Set<string>();

  constructor(size = DEFAULT_WINDOW) {
    this.cap = clampWindow(size);
    this.xs = new Float64Array(this.cap * 2);
    this.ts = new Float64Array(this.cap * 2);
  }

  get size(): number {
    return this.cap;
  }

  /** Points kept (at most the window). */
  get length(): number {
    return this.n;
  }

  /** Series names, in the order they first appeared. */
  get names(): readonly string[] {
    return this.order;
  }

  /** How many points of each series hold a value, in the order of `names`. */
  get kept(): number[] {
    return [...this.counts];
  }

  /** Adds one point (the first `count` names and values); false when none of its series could be kept. */
  add(names: readonly string[], values: readonly number[], count = names.length, now = NaN): boolean {
    if (count > this.scratch.length) this.scratch = new Int32Array(count);
    const slots = this.scratch;
    let any = false;
    for (let i = 0; i < count; i++) {
      const s = this.slot(names[i]!);
      slots[i] = s;
      if (s >= 0) any = true;
    }
    if (!any) return false;
    const w = this.w;
    const cap = this.cap;
    const full = this.n === cap;
    const cols = this.cols;
    // Every series gets a gap at this point, then the values of the point fill theirs.
    for (let s = 0; s < cols.length; s++) {
      const col = cols[s]!;
      if (full && col[w] === col[w]) this.counts[s]!--;
      col[w] = NaN;
      col[w + cap] = NaN;
    }
    for (let i = 0; i < count; i++) {
      const s = slots[i]!;
      if (s < 0) continue;
      const col = cols[s]!;
      const v = values[i]!;
      if (col[w] !== col[w] && v === v) this.counts[s]!++;
      col[w] = v;
      col[w + cap] = v;
    }
    this.xs[w] = this.seq;
    this.xs[w + cap] = this.seq;
    if (this.t0 !== this.t0) this.t0 = now;
    const t = (now - this.t0) / 1000;
    this.ts[w] = t;
    this.ts[w + cap] = t;
    this.seq++;
    this.w = w + 1 === cap ? 0 : w + 1;
    if (!full) this.n++;
    return true;
  }

  /** Points added since the last clear. */
  get total(): number {
    return this.seq;
  }

  /** The kept points, less the newest `lag`, as views into the arrays (valid until the next change). */
  view(lag = 0): PlotView {
    const from = this.w + this.cap - this.n;
    const to = Math.max(from, this.w + this.cap - lag);
    return { x: this.xs.subarray(from, to), t: this.ts.subarray(from, to), ys: this.cols.map((c) => c.subarray(from, to)) };
  }

  /** Smallest and largest value of the shown series, or null when there is none. */
  range(shown: (index: number) => boolean, view = this.view()): [number, number] | null {
    let lo = Infinity;
    let hi = -Infinity;
    for (let s = 0; s < view.ys.length; s++) {
      if (!shown(s)) continue;
      const ys = view.ys[s]!;
      for (let i = 0; i < ys.length; i++) {
        const v = ys[i]!;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    }
    return lo <= hi ? [lo, hi] : null;
  }

  /** Changes the window, keeping the newest points that fit. */
  resize(size: number): void {
    const cap = clampWindow(size);
    if (cap === this.cap) return;
    const keep = Math.min(this.n, cap);
    const old = this.view();
    const from = old.x.length - keep;
    this.cap = cap;
    this.xs = new Float64Array(cap * 2);
    this.xs.set(old.x.subarray(from), 0);
    this.xs.set(old.x.subarray(from), cap);
    this.ts = new Float64Array(cap * 2);
    this.ts.set(old.t!.subarray(from), 0);
    this.ts.set(old.t!.subarray(from), cap);
    this.cols = old.ys.map((ys, s) => {
      const col = new Float64Array(cap * 2).fill(NaN);
      const part = ys.subarray(from);
      col.set(part, 0);
      col.set(part, cap);
      let count = 0;
      for (let i = 0; i < part.length; i++) if (part[i] === part[i]) count++;
      this.counts[s] = count;
      return col;
    });
    this.n = keep;
    this.w = keep === cap ? 0 : keep;
  }

  /** Forgets every point and series. */
  clear(): void {
    this.cols = [];
    this.counts = [];
    this.order = [];
    this.slots.clear();
    this.refused.clear();
    this.xs = new Float64Array(this.cap * 2);
    this.ts = new Float64Array(this.cap * 2);
    this.t0 = NaN;
    this.w = this.n = this.seq = 0;
  }

  /**
   * Points as CSV: the point number, then one column for each shown series. By default the
   * kept points; `view` and `names` give another set (a paused copy).
   */
  csv(heading: string, shown: (index: number) => boolean = () => true, v: PlotView = this.view(),
    names: readonly string[] = this.order): string {
    const cols = names.map((_, s) => s).filter(shown);
    const lines = [[heading, ...cols.map((s) => csvField(names[s]!))].join(',')];
    for (let i = 0; i < v.x.length; i++) {
      let line = String(v.x[i]);
      for (const s of cols) {
        const y = v.ys[s]![i]!;
        line += ',' + (y === y ? String(y) : '');
      }
      lines.push(line);
    }
    return lines.join('\n') + '\n';
  }

  private slot(name: string): number {
    const known = this.slots.get(name);
    if (known !== undefined) return known;
    if (this.order.length >= MAX_SERIES) {
      if (this.refused.size < 100) this.refused.add(name);
      return -1;
    }
    const s = this.order.length;
    this.order.push(name);
    this.slots.set(name, s);
    this.cols.push(new Float64Array(this.cap * 2).fill(NaN));
    this.counts.push(0);
    return s;
  }
}

function csvField(text: string): string {
  return /[",\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** The part of `t` (ascending seconds) within the last `seconds` before its newest value: the index it starts at. */
export function windowStart(t: Float64Array, seconds: number): number {
  if (!t.length) return 0;
  const from = t[t.length - 1]! - seconds;
  let lo = 0;
  let hi = t.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (t[mid]! < from) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** An X range `[lo, hi]` scaled by `factor` around `at` (a wheel zoom), kept within `[min, max]`. */
export function zoomRange(lo: number, hi: number, at: number, factor: number, min: number, max: number): [number, number] {
  let a = at - (at - lo) * factor;
  let b = at + (hi - at) * factor;
  if (b - a >= max - min) return [min, max];
  if (a < min) [a, b] = [min, min + (b - a)];
  if (b > max) [a, b] = [max - (b - a), max];
  return [a, b];
}

// The serial plotter panel: a uPlot chart drawn from the ring buffer at most once a
// frame (from a timer), a legend that shows and hides each series, the window of points,
// pause, the Y range and CSV export.
import './locale';
import uPlot from 'uplot';
import { T } from '../texts';
import { h, icon } from '../ui/dom';
import { DirectLines } from './lines';
import { PlotRing, clampWindow, MIN_WINDOW, MAX_WINDOW, windowStart, zoomRange, type PlotView } from './ring';
import { Flash } from '../ui/flash';

// Distinct hues, readable on light and dark backgrounds.
const COLORS = [
  '#2f80ed', '#eb5757', '#27ae60', '#f2994a', '#9b51e0', '#00a3a3', '#d4a100', '#e0559b',
  '#56ccf2', '#6fcf97', '#bb6bd9', '#f07b3f', '#1f7a8c', '#b83b5e', '#7d8f29', '#5b6ee1',
  '#c7522a', '#3f9b0b', '#8e44ad', '#2d9cdb', '#e67e22', '#16a085', '#c0392b', '#7f8c8d',
  '#a3cb38', '#1289a7', '#d980fa', '#b53471', '#ee5a24', '#009432', '#0652dd', '#833471',
];

/** Legend values are refreshed this often (the chart itself every frame). */
const LEGEND_MS = 120;
/** New points come a poll at a time; they are revealed over this many frames, so the chart
 *  moves at the frame rate rather than jumping at each poll. */
const REVEAL_FRAMES = 3;
/** The chart is drawn at most this often (about 60 frames a second). */
const FRAME_MS = 16;

export type XMode = 'count' | 'time';
export type WindowUnit = 'points' | 'seconds';

export interface PlotPrefs {
  window: number;
  x?: XMode;
  unit?: WindowUnit;
  seconds?: number;
}

/** The window in seconds: its bounds and the default. */
const MIN_SECONDS = 1;
const MAX_SECONDS = 3600;
const DEFAULT_SECONDS = 10;

export interface PlotEvents {
  /** The CSV text of what is shown, to be saved. */
  exportCsv(csv: string): void;
  windowChanged(size: number): void;
  /** The plotter in a window of its own, or back. */
  tearOff?(): void;
  /** The X axis or the window's unit changed (kept for next time). */
  axisChanged?(prefs: { x: XMode; unit: WindowUnit; seconds: number }): void;
}

export class PlotPanel {
  readonly el: HTMLElement;
  readonly ring: PlotRing;
  readonly flash = new Flash();
  /** Frames in which the chart was drawn (benchmarks). */
  draws = 0;
  private chart: uPlot | null = null;
  private host: HTMLElement;
  private legend: HTMLElement;
  private info: HTMLElement;
  private placeholder: HTMLElement;
  private pauseButton: HTMLButtonElement;
  private autoButton: HTMLButtonElement;
  private yMin: HTMLInputElement;
  private yMax: HTMLInputElement;
  private windowInput: HTMLInputElement;
  private yRangeEl!: HTMLElement;
  private hidden = new Set<string>();
  private frozen: { view: PlotView; names: string[] } | null = null;
  private frame = 0;
  private dirty = true;
  private legendAt = 0;
  private legendNames = '';
  private legendValues: HTMLElement[] = [];
  private range: [number, number] = [0, 1];
  private shownTotal = 0; // points revealed so far, of ring.total
  private rightX = 0; // the newest point drawn
  private leftX = 0; // the oldest point drawn
  private xSelect: HTMLSelectElement;
  private unitSelect: HTMLSelectElement;
  private readout: HTMLElement;
  private resetZoomButton: HTMLButtonElement;
  readonly tearOffButton: HTMLButtonElement;
  private seconds: number;
  private pointsWindow: number;
  /** The X range the user zoomed to (wheel or drag), or null for the whole window. */
  private zoom: [number, number] | null = null;
  private shownNames: readonly string[] = [];

  constructor(private events: PlotEvents, prefs: PlotPrefs) {
    this.pointsWindow = clampWindow(prefs.window);
    this.seconds = Math.min(MAX_SECONDS, Math.max(MIN_SECONDS, prefs.seconds ?? DEFAULT_SECONDS));
    this.ring = new PlotRing(prefs.unit === 'seconds' ? MAX_WINDOW : this.pointsWindow);
    const toggle = (label: string, name: Parameters<typeof icon>[0], pressed: boolean, run: () => void) =>
      h('button.montoggle.iconic', { type: 'button', 'aria-label': label, title: label, 'aria-pressed': String(pressed), onclick: run },
        icon(name, 16));
    this.pauseButton = toggle(T.plotPause, 'pause', false, () => this.setPaused(!this.paused));
    this.autoButton = toggle(T.plotAutoY, 'autoscale', true, () => this.setAuto(!this.auto));
    const number = (label: string, value: string, extra: Record<string, unknown> = {}) =>
      h('input.num', { type: 'number', 'aria-label': label, title: label, placeholder: label, value, ...extra });
    this.yMin = number(T.plotYMin, '', { disabled: true, onchange: () => this.redraw() });
    this.yMax = number(T.plotYMax, '', { disabled: true, onchange: () => this.redraw() });
    this.windowInput = number(T.plotWindow, String(this.pointsWindow), {
      min: String(MIN_WINDOW), max: String(MAX_WINDOW), step: '50',
      onchange: () => this.setWindow(Number(this.windowInput.value)),
    });
    const select = (label: string, options: [string, string][], value: string, change: () => void) => {
      const el: HTMLSelectElement = h('select', { 'aria-label': label, title: label, onchange: change },
        ...options.map(([v, text]) => h('option', { value: v }, text)));
      el.value = value;
      return el;
    };
    this.xSelect = select(T.plotXAxis, [['count', T.plotXCount], ['time', T.plotXTime]], prefs.x === 'time' ? 'time' : 'count',
      () => this.axisChanged());
    this.unitSelect = select(T.plotWindowUnit, [['points', T.plotUnitPoints], ['seconds', T.plotUnitSeconds]],
      prefs.unit === 'seconds' ? 'seconds' : 'points', () => this.unitChanged());
    this.showUnit();
    this.tearOffButton = toggle(T.tearOff, 'arrowRight', false, () => this.events.tearOff?.());
    this.readout = h('span.plotreadout', { role: 'status', 'aria-label': T.plotCursor, 'aria-live': 'off' });
    this.resetZoomButton = h('button.iconbtn', {
      type: 'button', 'aria-label': T.plotZoomReset, title: T.plotZoomReset, hidden: true, onclick: () => this.setZoom(null),
    }, icon('autoscale', 15));
    this.info = h('span.plotinfo', { role: 'status' });
    this.legend = h('div.legend', { role: 'group', 'aria-label': T.plotLegend });
    this.host = h('div.charthost');
    this.placeholder = h('div.placeholder', null, T.plotEmpty);
    const iconButton = (label: string, name: Parameters<typeof icon>[0], run: () => void) =>
      h('button.iconbtn', { type: 'button', 'aria-label': label, title: label, onclick: run }, icon(name, 15));
    this.el = h('div.serialpanel.plotpanel', null,
      h('div.serialbar', null,
        this.pauseButton,
        h('label.field', null, h('span', null, T.plotWindow), this.windowInput),
        h('label.selectwrap', null, this.unitSelect, icon('chevron', 13)),
        h('label.selectwrap', null, this.xSelect, icon('chevron', 13)),
        this.autoButton, this.resetZoomButton,
        this.yRangeEl = h('span.yrange', { hidden: true }, this.yMin, h('span.dim', null, '~'), this.yMax),
        h('span.grow'), this.readout, this.flash.el, this.info,
        h('span.barsep'),
        this.tearOffButton,
        iconButton(T.plotExport, 'download', () => this.exportCsv()),
        iconButton(T.plotClear, 'trash', () => this.clear())),
      h('div.plotbody', null, h('div.chartwrap', null, this.host, this.placeholder), this.legend));
    new ResizeObserver(() => this.resize()).observe(this.host);
    // The wheel zooms the X axis around the pointer; a double click shows the whole window.
    this.host.addEventListener('wheel', (e) => this.wheel(e), { passive: false });
    this.host.addEventListener('dblclick', () => this.setZoom(null));
    window.matchMedia?.('(prefers-color-scheme: dark)').addEventListener?.('change', () => this.rebuild());
  }

  get paused(): boolean {
    return this.pauseButton.getAttribute('aria-pressed') === 'true';
  }

  get auto(): boolean {
    return this.autoButton.getAttribute('aria-pressed') === 'true';
  }

  get xMode(): XMode {
    return this.xSelect.value === 'time' ? 'time' : 'count';
  }

  get unit(): WindowUnit {
    return this.unitSelect.value === 'seconds' ? 'seconds' : 'points';
  }

  /** What MRV.CMDS.state() reports: series names, the points kept of each, the X axis and the zoom. */
  get report(): { series: string[]; points: number[]; x: XMode; zoom: [number, number] | null } {
    return { series: [...this.ring.names], points: this.ring.kept, x: this.xMode, zoom: this.zoom };
  }

  /** Zooms the X axis to `[lo, hi]` (in the axis' unit), or back to the whole window. */
  setZoom(range: [number, number] | null): void {
    this.zoom = range && range[1] > range[0] ? range : null;
    this.resetZoomButton.hidden = !this.zoom;
    this.redraw();
  }

  private axisChanged(): void {
    this.zoom = null;
    this.resetZoomButton.hidden = true;
    this.events.axisChanged?.({ x: this.xMode, unit: this.unit, seconds: this.seconds });
    this.rebuild();
    this.redraw();
  }

  private unitChanged(): void {
    const seconds = this.unit === 'seconds';
    // In seconds the ring keeps as many points as it can; the window cuts by time.
    this.ring.resize(seconds ? MAX_WINDOW : this.pointsWindow);
    if (seconds && this.xMode !== 'time') this.xSelect.value = 'time';
    this.showUnit();
    this.axisChanged();
  }

  private showUnit(): void {
    const seconds = this.unit === 'seconds';
    this.windowInput.min = String(seconds ? MIN_SECONDS : MIN_WINDOW);
    this.windowInput.max = String(seconds ? MAX_SECONDS : MAX_WINDOW);
    this.windowInput.step = seconds ? '1' : '50';
    this.windowInput.value = String(seconds ? this.seconds : this.pointsWindow);
  }

  private wheel(e: WheelEvent): void {
    const u = this.chart;
    if (!u || e.deltaY === 0) return;
    e.preventDefault();
    const lo = u.scales.x!.min ?? this.leftX;
    const hi = u.scales.x!.max ?? this.rightX;
    const rect = u.over.getBoundingClientRect();
    const at = u.posToVal(e.clientX - rect.left, 'x');
    const next = zoomRange(lo, hi, Number.isFinite(at) ? at : (lo + hi) / 2, e.deltaY > 0 ? 1.25 : 0.8, this.leftX, this.rightX);
    this.setZoom(next[0] <= this.leftX && next[1] >= this.rightX ? null : next);
  }

  /** The pointer's point: every series' value there. */
  private showReadout(u: uPlot): void {
    const i = u.cursor.idx;
    if (i === null || i === undefined) {
      this.readout.textContent = '';
      return;
    }
    const x = u.data[0]![i];
    const parts = [`${this.xMode === 'time' ? 't' : '#'}=${x === undefined || x === null ? '—' : format(x)}`];
    this.shownNames.forEach((name, s) => {
      if (this.hidden.has(name)) return;
      const v = u.data[s + 1]?.[i];
      parts.push(`${name}=${v === undefined || v === null || v !== v ? '—' : format(v)}`);
    });
    this.readout.textContent = parts.join('  ');
  }

  /** Points were added: draw on the next frame (a paused chart only counts them). */
  changed(): void {
    if (!this.frozen) this.dirty = true;
    this.schedule();
  }

  clear(): void {
    this.ring.clear();
    this.hidden.clear();
    if (this.frozen) this.frozen = { view: this.ring.view(), names: [] };
    this.redraw();
  }

  setPaused(on: boolean): void {
    this.pauseButton.setAttribute('aria-pressed', String(on));
    // Paused: a copy of what is shown stays on screen while the ring keeps filling.
    this.frozen = on
      ? { view: { x: this.ring.view().x.slice(), ys: this.ring.view().ys.map((y) => y.slice()) }, names: [...this.ring.names] }
      : null;
    this.redraw();
  }

  private setAuto(on: boolean): void {
    this.autoButton.setAttribute('aria-pressed', String(on));
    this.yMin.disabled = this.yMax.disabled = on;
    this.yRangeEl.hidden = on;
    if (!on && this.yMin.value === '' && this.yMax.value === '') {
      this.yMin.value = String(+this.range[0].toPrecision(6));
      this.yMax.value = String(+this.range[1].toPrecision(6));
    }
    this.redraw();
  }

  private setWindow(n: number): void {
    if (this.unit === 'seconds') {
      this.seconds = Math.min(MAX_SECONDS, Math.max(MIN_SECONDS, Math.round(n) || DEFAULT_SECONDS));
      this.windowInput.value = String(this.seconds);
      this.events.axisChanged?.({ x: this.xMode, unit: this.unit, seconds: this.seconds });
      this.redraw();
      return;
    }
    const size = clampWindow(n);
    this.pointsWindow = size;
    this.windowInput.value = String(size);
    this.ring.resize(size);
    this.events.windowChanged(size);
    this.redraw();
  }

  /** Draws again on the next frame, paused or not (moved, resized, restyled). */
  redraw(): void {
    this.dirty = true;
    this.schedule();
  }

  private schedule(): void {
    if (this.frame) return;
    // A timer, not requestAnimationFrame: a page that asks for an animation frame at every
    // frame for minutes keeps adding to the web process's own memory (about 10 MiB a
    // minute, never given back), while the same drawing from a timer stays flat.
    this.frame = window.setTimeout(() => {
      this.frame = 0;
      this.draw();
    }, FRAME_MS);
  }

  private shownIndex(names: readonly string[]): (i: number) => boolean {
    return (i) => !this.hidden.has(names[i]!);
  }

  private current(): { view: PlotView; names: readonly string[] } {
    const { view, names } = this.frozen ?? { view: this.ring.view(this.ring.total - this.shownTotal), names: this.ring.names };
    if (this.unit !== 'seconds' || !view.t) return { view, names };
    // A window in seconds: the points of the last so many seconds.
    const from = windowStart(view.t, this.seconds);
    return { view: { x: view.x.subarray(from), t: view.t.subarray(from), ys: view.ys.map((y) => y.subarray(from)) }, names };
  }

  /** The X values drawn: point numbers, or seconds since the first point. */
  private xs(view: PlotView): Float64Array {
    return this.xMode === 'time' && view.t ? view.t : view.x;
  }

  /** Reveals part of the points not yet drawn; true while some remain. */
  private reveal(): boolean {
    const total = this.ring.total;
    if (this.shownTotal > total) this.shownTotal = total; // cleared
    const lag = Math.min(total - this.shownTotal, this.ring.length);
    const left = Math.floor((lag * (REVEAL_FRAMES - 1)) / REVEAL_FRAMES);
    this.shownTotal = total - left;
    return left > 0;
  }

  /** Draws the chart if anything changed and it is on screen. */
  draw(): void {
    let { view, names } = this.current();
    const empty = view.x.length === 0;
    this.placeholder.hidden = !empty;
    // No axes without data: the hint alone says what will be drawn here.
    this.host.style.visibility = empty ? 'hidden' : '';
    const info = this.ring.refused.size ? T.plotTooMany(this.ring.refused.size) : T.plotPoints(this.ring.length);
    if (this.info.textContent !== info) this.info.textContent = info;
    if (!this.dirty) return;
    const width = this.host.clientWidth;
    const height = this.host.clientHeight;
    if (!width || !height) return; // hidden: drawn when shown
    this.dirty = false;
    if (!this.frozen && this.reveal()) this.redraw();
    const key = names.join('\u0000');
    if (!this.chart || key !== this.legendNames) this.build(names, width, height);
    ({ view, names } = this.current());
    const xs = this.xs(view);
    this.rightX = xs.length ? xs[xs.length - 1]! : 0;
    this.leftX = xs.length ? xs[0]! : 0;
    this.shownNames = names;
    const r = this.ring.range(this.shownIndex(names), view);
    if (r) this.range = r;
    this.chart!.setData([xs, ...view.ys.slice(0, names.length)] as uPlot.AlignedData);
    this.draws++;
    const now = performance.now();
    if (now - this.legendAt >= LEGEND_MS) {
      this.legendAt = now;
      view.ys.forEach((ys, i) => {
        const el = this.legendValues[i];
        if (!el) return;
        let v = NaN;
        for (let k = ys.length - 1; k >= 0 && v !== v; k--) v = ys[k]!;
        const text = v === v ? format(v) : '—';
        if (el.textContent !== text) el.textContent = text;
      });
    }
  }

  /** A full window scrolls with the newest point; a filling one shows what it has. */
  private xRange(min: number | null, max: number | null): [number, number] {
    if (this.zoom) {
      // Running, a zoom keeps its width and follows the newest point; paused, it stays put.
      const width = this.zoom[1] - this.zoom[0];
      return this.frozen ? this.zoom : [this.rightX - width, this.rightX];
    }
    if (this.unit === 'seconds') {
      const hi = Math.max(this.rightX, this.seconds);
      return [hi - this.seconds, hi];
    }
    if (this.xMode === 'time') return [this.leftX, Math.max(this.leftX + 0.001, this.rightX)];
    const size = this.ring.size;
    if (!this.frozen && this.ring.total > size) return [this.rightX - size + 1, this.rightX];
    const lo = min ?? 0;
    return [lo, Math.max(lo + 1, max ?? lo + 1)];
  }

  private yRange(): [number, number] {
    if (!this.auto) {
      const lo = parseFloat(this.yMin.value);
      const hi = parseFloat(this.yMax.value);
      if (Number.isFinite(lo) && Number.isFinite(hi) && lo < hi) return [lo, hi];
    }
    let [lo, hi] = this.range;
    if (lo === hi) return [lo - 1, hi + 1];
    const pad = (hi - lo) * 0.06;
    return [lo - pad, hi + pad];
  }

  /** (Re)creates the chart for these series. */
  private build(names: readonly string[], width: number, height: number): void {
    this.chart?.destroy();
    const css = getComputedStyle(document.documentElement);
    const ink = css.getPropertyValue('--text-soft').trim() || '#4f5868';
    const grid = css.getPropertyValue('--line').trim() || '#e2e5ea';
    const axis = { stroke: ink, grid: { stroke: grid, width: 1 }, ticks: { stroke: grid, width: 1 }, font: '11px sans-serif' };
    const lines = new DirectLines();
    const opts: uPlot.Options = {
      width,
      height,
      legend: { show: false },
      cursor: { drag: { x: true, y: false, setScale: false }, points: { size: 6 } },
      hooks: {
        setCursor: [(u) => this.showReadout(u)],
        drawSeries: [lines.drawSeries],
        // A drag across the chart zooms the X axis to it.
        setSelect: [(u) => {
          const sel = u.select;
          if (sel.width > 4) this.setZoom([u.posToVal(sel.left, 'x'), u.posToVal(sel.left + sel.width, 'x')]);
          u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
        }],
      },
      scales: { x: { time: false, range: (_u, min, max) => this.xRange(min, max) }, y: { range: () => this.yRange() } },
      axes: [axis, { ...axis, size: 56 }],
      series: [
        {},
        ...names.map((name, i) => ({
          label: name,
          stroke: COLORS[i % COLORS.length],
          width: 1,
          auto: false,
          show: !this.hidden.has(name),
          points: { show: false },
          paths: lines.paths,
        })),
      ],
    };
    this.chart = new uPlot(opts, [new Float64Array(0), ...names.map(() => new Float64Array(0))] as uPlot.AlignedData, this.host);
    this.legendNames = names.join('\u0000');
    this.renderLegend(names);
  }

  private rebuild(): void {
    if (!this.chart) return;
    this.chart.destroy();
    this.chart = null;
    this.redraw();
  }

  private renderLegend(names: readonly string[]): void {
    this.legendValues = [];
    this.legend.replaceChildren(...names.map((name, i) => {
      const value = h('span.value', null, '—');
      this.legendValues.push(value);
      const b: HTMLButtonElement = h('button.legenditem', {
        type: 'button', 'aria-pressed': String(!this.hidden.has(name)), title: name,
        onclick: () => {
          const show = this.hidden.has(name);
          if (show) this.hidden.delete(name);
          else this.hidden.add(name);
          b.setAttribute('aria-pressed', String(show));
          this.chart?.setSeries(i + 1, { show });
          this.redraw();
        },
      }, h('span.swatch', { 'aria-hidden': 'true' }), h('span.name', null, name), value);
      (b.firstChild as HTMLElement).style.background = COLORS[i % COLORS.length]!;
      return b;
    }));
  }

  private resize(): void {
    const width = this.host.clientWidth;
    const height = this.host.clientHeight;
    if (!width || !height) return;
    if (this.chart && (this.chart.width !== width || this.chart.height !== height)) this.chart.setSize({ width, height });
    this.redraw();
  }

  private exportCsv(): void {
    const { view, names } = this.frozen ?? { view: this.ring.view(), names: this.ring.names };
    this.events.exportCsv(this.ring.csv(T.plotCsvHeading, this.shownIndex(names), view, names));
  }
}

function format(v: number): string {
  const a = Math.abs(v);
  if (a !== 0 && (a >= 1e6 || a < 1e-3)) return v.toExponential(3);
  return String(+v.toPrecision(6));
}

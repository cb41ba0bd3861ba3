// A scrolling list of text lines that draws only the rows in view, so its cost per frame
// does not grow with the amount of text it holds. Rows have one fixed height; long lines
// scroll sideways instead of wrapping. It follows the end while the user is at the bottom
// and stays put when the user scrolls up.
import { LineStore } from '../output';
import { h } from './dom';

export interface LogRow {
  text: string;
  /** Class names for the row ("err", "info fail", …). */
  cls: string;
}

/** Decorates a row when it is drawn: extra classes and data for clicks. */
export type RowDecorator<T extends LogRow> = (row: T, el: HTMLElement) => void;

const BASE_ROW_HEIGHT = 20;
const OVERSCAN = 10;
/** The rows' height now: the base height at the workshop's zoom. */
let rowHeight = BASE_ROW_HEIGHT;
const ZOOM_EVENT = 'mrv-log-zoom';

/** Scales every log's text and rows (the workshop's zoom); the logs redraw. */
export function setLogScale(scale: number): void {
  rowHeight = Math.round(BASE_ROW_HEIGHT * scale);
  document.documentElement.style.setProperty('--log-row', `${rowHeight}px`);
  document.documentElement.style.setProperty('--log-font', `${Math.round(12.5 * scale * 10) / 10}px`);
  window.dispatchEvent(new Event(ZOOM_EVENT));
}

export class VirtualLog<T extends LogRow> {
  readonly el: HTMLElement;
  private spacer: HTMLElement;
  private rows: HTMLElement;
  private store: LineStore<T>;
  private frame = 0;
  private follow = true;
  private drawn = '';

  constructor(limit: number, private decorate: RowDecorator<T> | null, label?: string) {
    this.store = new LineStore<T>(limit);
    this.rows = h('div.vrows');
    this.spacer = h('div.vspacer', null, this.rows);
    this.el = h('div.vlog', { role: 'log', 'aria-live': 'off', tabindex: '0', 'aria-label': label }, this.spacer);
    this.el.addEventListener('scroll', () => {
      const max = this.el.scrollHeight - this.el.clientHeight;
      this.follow = this.el.scrollTop >= max - rowHeight;
      this.schedule();
    });
    new ResizeObserver(() => this.schedule()).observe(this.el);
    window.addEventListener(ZOOM_EVENT, () => {
      this.drawn = '';
      this.schedule();
    });
  }

  append(lines: T[]): void {
    if (!lines.length) return;
    this.store.push(...lines);
    this.schedule();
  }

  clear(): void {
    this.store.clear();
    this.follow = true;
    this.schedule();
  }

  get length(): number {
    return this.store.length;
  }

  /** The row drawn for an element inside the log, if any. */
  rowOf(target: EventTarget | null): T | undefined {
    const el = (target as HTMLElement | null)?.closest?.<HTMLElement>('[data-n]');
    return el ? this.store.at(Number(el.dataset.n)) : undefined;
  }

  private schedule(): void {
    if (!this.frame) this.frame = requestAnimationFrame(() => this.draw());
  }

  /** Draws the rows in view now (normally once per frame). */
  draw(): void {
    this.frame = 0;
    const total = this.store.length;
    this.spacer.style.height = total * rowHeight + 'px';
    if (this.follow) this.el.scrollTop = this.el.scrollHeight;
    const top = Math.max(0, Math.floor(this.el.scrollTop / rowHeight) - OVERSCAN);
    const count = Math.ceil(this.el.clientHeight / rowHeight) + 2 * OVERSCAN;
    const from = this.store.first + Math.min(top, total);
    const to = Math.min(this.store.end, from + count);
    const key = `${from}:${to}:${this.store.end}`;
    if (key === this.drawn) return;
    this.drawn = key;
    this.rows.style.transform = `translateY(${(from - this.store.first) * rowHeight}px)`;
    const els: HTMLElement[] = [];
    this.store.slice(from, to).forEach((row, i) => {
      const el = h('div', { className: 'vrow ' + row.cls }, row.text || ' ');
      el.dataset.n = String(from + i);
      this.decorate?.(row, el);
      els.push(el);
    });
    this.rows.replaceChildren(...els);
  }
}

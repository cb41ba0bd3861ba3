// The monitor's text on screen: only the rows in sight exist in the page, drawn at most
// once per frame, so a long history, a line of a megabyte or a fast board cost the same
// few dozen elements. Follows the end while autoscroll is on; scrolling up pauses it and
// scrolling back to the end resumes it.
import { h } from '../ui/dom';
import { MonitorLog, formatTime } from './log';
import { needsStyling, styleLine } from '../serial/rawtext';

const OVERSCAN = 6;

export class LogView {
  readonly el: HTMLElement;
  private spacer: HTMLElement;
  private rowsHost: HTMLElement;
  private pool: { el: HTMLElement; stamp: HTMLElement; text: HTMLElement; key: string }[] = [];
  private rowH = 20;
  private charW = 7.5;
  private frame = 0;
  private setTop = -1; // where we last scrolled to: a scroll event there is our own
  private anchor: { line: number; offset: number } | null = null;
  private follow = true;
  private stamps = false;

  constructor(
    private log: MonitorLog,
    label: string,
    /** Autoscroll turned on or off by the user's scrolling. */
    private onFollow: (on: boolean) => void,
  ) {
    this.spacer = h('div.monspacer');
    this.rowsHost = h('div.monrows');
    this.el = h('div.monlog', { role: 'log', 'aria-label': label, 'aria-live': 'off', tabindex: '0' }, this.spacer, this.rowsHost);
    this.el.addEventListener('scroll', () => this.scrolled(), { passive: true });
    this.el.addEventListener('wheel', (e) => {
      if (e.deltaY < 0 && this.follow) this.setFollow(false, true);
    }, { passive: true });
    this.el.addEventListener('keydown', (e) => {
      if ((e.key === 'PageUp' || e.key === 'ArrowUp' || e.key === 'Home') && this.follow) this.setFollow(false, true);
    });
    new ResizeObserver(() => this.measure()).observe(this.el);
  }

  get following(): boolean {
    return this.follow;
  }

  /** Autoscroll on (jumps to the end) or off. */
  setFollow(on: boolean, byUser = false): void {
    if (on === this.follow) return;
    this.follow = on;
    if (!on) this.keepAnchor();
    if (byUser) this.onFollow(on);
    this.schedule();
  }

  setStamps(on: boolean): void {
    this.stamps = on;
    this.measure();
  }

  /** Rows in the page now (tests check that a long text stays few elements). */
  get drawnRows(): number {
    return this.rowsHost.childElementCount;
  }

  schedule(): void {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.draw();
    });
  }

  /** Character and row size of the font, and the columns that fit. */
  measure(): void {
    const probe = h('div.monrow', null, h('span.montext', null, 'x'.repeat(100)));
    probe.style.position = 'absolute';
    probe.style.visibility = 'hidden';
    this.rowsHost.append(probe);
    const w = (probe.firstChild as HTMLElement).getBoundingClientRect().width;
    const rh = probe.getBoundingClientRect().height;
    probe.remove();
    if (w > 0) this.charW = w / 100;
    if (rh > 0) this.rowH = rh;
    const width = this.el.clientWidth - 28; // the padding of the rows
    if (width <= 0) return; // hidden: measured again when shown
    this.log.layout(Math.floor(width / this.charW) - 1, this.stamps);
    this.schedule();
  }

  private scrolled(): void {
    const el = this.el;
    // Scroll events are coalesced: only a position other than ours was the user's.
    if (Math.abs(el.scrollTop - this.setTop) < 2) return;
    const atEnd = el.scrollTop + el.clientHeight >= el.scrollHeight - this.rowH;
    if (atEnd !== this.follow) this.setFollow(atEnd, true);
    if (!this.follow) this.keepAnchor();
    this.schedule();
  }

  /** Remembers the line at the top, so rows leaving the top do not move what is read. */
  private keepAnchor(): void {
    const r = Math.floor(this.el.scrollTop / this.rowH);
    const row = this.log.row(r);
    this.anchor = row ? { line: row.line, offset: this.el.scrollTop - this.log.rowOfLine(row.line) * this.rowH } : null;
  }

  private setScroll(top: number): void {
    const t = Math.max(0, Math.round(top));
    if (Math.abs(this.el.scrollTop - t) < 1) return;
    this.el.scrollTop = t;
    this.setTop = this.el.scrollTop;
  }

  draw(): void {
    const el = this.el;
    const height = el.clientHeight;
    if (!height) return; // hidden; drawn when shown
    const rows = this.log.rows;
    this.spacer.style.height = rows * this.rowH + 'px';
    if (this.follow) this.setScroll(rows * this.rowH - height);
    else if (this.anchor) {
      const r = this.log.rowOfLine(this.anchor.line);
      this.setScroll(r < 0 ? 0 : r * this.rowH + this.anchor.offset);
    }
    const first = Math.max(0, Math.floor(el.scrollTop / this.rowH) - OVERSCAN);
    const count = Math.min(rows - first, Math.ceil(height / this.rowH) + 2 * OVERSCAN);
    this.rowsHost.style.transform = `translateY(${first * this.rowH}px)`;
    while (this.pool.length < count) {
      const stamp = h('span.monstamp');
      const text = h('span.montext');
      this.pool.push({ el: h('div.monrow', null, stamp, text), stamp, text, key: '' });
    }
    for (let i = 0; i < count; i++) {
      const slot = this.pool[i]!;
      const row = this.log.row(first + i)!;
      const stamp = this.stamps ? (row.first ? formatTime(row.time) : '') : null;
      const key = row.kind + (stamp ?? '-') + row.text;
      if (slot.key !== key) {
        slot.key = key;
        slot.el.className = `monrow ${row.kind}`;
        slot.stamp.hidden = stamp === null;
        slot.stamp.textContent = stamp ?? '';
        showText(slot.text, row.text);
      }
      // Rows leave from the end only, so the pool's first rows are the host's, in order.
      if (slot.el.parentNode !== this.rowsHost) this.rowsHost.append(slot.el);
    }
    while (this.rowsHost.childElementCount > count) this.rowsHost.lastElementChild!.remove();
  }
}

/** The row's text: colour codes applied and control characters shown as symbols. */
function showText(el: HTMLElement, text: string): void {
  if (!needsStyling(text)) {
    el.textContent = text;
    return;
  }
  el.textContent = '';
  for (const p of styleLine(text).pieces) {
    if (p.fg < 0 && p.bg < 0 && !p.bold) {
      el.append(p.text);
      continue;
    }
    const span = document.createElement('span');
    span.textContent = p.text;
    if (p.fg >= 0) span.classList.add(`ansi-fg${p.fg}`);
    if (p.bg >= 0) span.classList.add(`ansi-bg${p.bg}`);
    if (p.bold) span.classList.add('ansi-bold');
    el.append(span);
  }
}

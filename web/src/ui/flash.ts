// A short message beside a panel's controls, shared by the monitor and the plotter.
import { h } from './dom';

/** A short message beside a panel's controls (saved, failed), gone after a few seconds. */
export class Flash {
  readonly el = h('span.monflash', { role: 'status', 'aria-live': 'polite' });
  private timer = 0;

  show(text: string, kind: 'ok' | 'fail'): void {
    this.el.textContent = text;
    this.el.className = `monflash ${kind}`;
    window.clearTimeout(this.timer);
    this.timer = window.setTimeout(() => {
      this.el.textContent = '';
    }, 5000);
  }
}

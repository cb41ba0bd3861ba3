// A panel in a window of its own: the program opens "tearoff.html" of the page's own origin
// as a pop-up (the same bridge rules; it runs no script of its own) and this page puts the
// panel's view into it. Nothing is read twice: the one monitor session feeds the panel and
// the window alike. Closing the window puts things back.

export class TearOff {
  private win: Window | null = null;

  constructor(
    private name: 'monitor' | 'plotter',
    private title: string,
    /** Makes (or moves) what the window shows, in its document. */
    private mount: (doc: Document) => HTMLElement,
    /** The window went away. */
    private unmount: () => void,
    /** The window opened or closed. */
    private changed: (open: boolean) => void,
  ) {}

  get open(): boolean {
    return !!this.win && !this.win.closed;
  }

  /** The window, while open (tests). */
  get window(): Window | null {
    return this.open ? this.win : null;
  }

  toggle(): void {
    if (this.open) {
      this.win!.close();
      return;
    }
    const w = window.open(`tearoff.html#${this.name}`, `mrv-tearoff-${this.name}`);
    if (!w) return;
    this.win = w;
    let mounted = false;
    const ready = () => {
      if (mounted || !w.document.body || !w.location.href.includes('tearoff.html')) return;
      mounted = true;
      w.document.title = this.title;
      w.document.body.replaceChildren(this.mount(w.document));
      w.addEventListener('pagehide', () => this.closed(w));
      this.changed(true);
    };
    w.addEventListener('load', ready);
    // Closed before it loaded, or a load that came before the listener.
    const check = window.setInterval(() => {
      if (w.closed) {
        window.clearInterval(check);
        this.closed(w);
      } else if (w.document.readyState === 'complete') ready();
    }, 100);
  }

  private closed(w: Window): void {
    if (this.win !== w) return;
    this.win = null;
    this.unmount();
    this.changed(false);
  }
}

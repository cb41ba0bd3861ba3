// The workshop's toolbar and status line: compile, upload, stop, new sketch and save, the
// open sketch's name, the window's title and what runs now, all drawn from the store.
import { T } from '../texts';
import { canBuild, type Busy, type WorkshopState } from '../state';
import { basename } from '../paths';
import { h, icon } from './dom';
import { repaintWholeViewSoon } from './repaint';

export interface ToolbarEvents {
  compile(): void;
  upload(): void;
  stop(): void;
  newSketch(): void;
  save(): void;
}

export class Toolbar {
  private buttons: Record<'verify' | 'upload' | 'stop' | 'save' | 'newSketch', HTMLButtonElement>;
  private sketchLabel: HTMLElement;
  private statusTimer = 0;
  private busyStart = 0;
  /** The window's title as last set ("" before the first drawing). */
  private title = '';

  /** Fills `bar` with the controls, `boardPort` and `scheme` in their places; `status` shows what runs. */
  constructor(bar: HTMLElement, private status: HTMLElement, boardPort: HTMLElement, scheme: HTMLElement, events: ToolbarEvents) {
    const button = (name: Parameters<typeof icon>[0], label: string, cls: string, run: () => void, hint?: string) =>
      h(`button.${cls}`, { type: 'button', 'aria-label': label, title: hint ?? label, onclick: run }, icon(name, 17), h('span', null, label));
    this.buttons = {
      verify: button('check', T.verify, 'tool.verify', () => events.compile(), `${T.verify} (Ctrl+R)`),
      upload: button('arrowRight', T.upload, 'tool.uploadbtn', () => events.upload(), `${T.upload} (Ctrl+U)`),
      stop: button('stop', T.stop, 'tool.stop', () => events.stop()),
      newSketch: button('plus', T.newSketch, 'tool.quiet', () => events.newSketch(), `${T.newSketch} (Ctrl+N)`),
      save: button('save', T.save, 'tool.quiet', () => events.save(), `${T.save} (Ctrl+S)`),
    };
    this.sketchLabel = h('div.sketchname', null, '');
    bar.append(
      h('div.brand', null, h('span.logo', { 'aria-hidden': 'true' }, 'M'), h('span.brandname', null, T.appName)),
      h('div.group', null, this.buttons.verify, this.buttons.upload, this.buttons.stop),
      h('div.sep'),
      boardPort,
      h('span.grow'),
      this.sketchLabel,
      h('div.group', null, this.buttons.newSketch, this.buttons.save),
      scheme,
    );
  }

  render(s: WorkshopState, prev: WorkshopState): void {
    const busy = s.busy !== '';
    // What each control allows follows from the state alone.
    this.buttons.verify.disabled = !canBuild(s);
    this.buttons.upload.disabled = !canBuild(s);
    this.buttons.stop.disabled = !busy;
    this.buttons.stop.hidden = !busy;
    this.buttons.save.disabled = !s.dirty.length;
    // The name and the window's title change only with the sketch and whether it has unsaved edits.
    const title = s.sketch ? `${basename(s.sketch)}${s.dirty.length ? ' •' : ''} — ${T.appName}` : T.appName;
    if (title !== this.title) {
      this.title = title;
      this.sketchLabel.replaceChildren(
        ...(s.sketch ? [icon('book', 15), h('span', null, basename(s.sketch))] : []),
        ...(s.dirty.length ? [h('span.dot', { title: T.unsavedMark })] : []),
      );
      document.title = title;
    }
    if (s.busy !== prev.busy) this.renderBusy(s.busy);
  }

  private renderBusy(busy: Busy): void {
    window.clearInterval(this.statusTimer);
    if (!busy) {
      this.status.replaceChildren();
      // The stop button and the spinner have just gone.
      repaintWholeViewSoon();
      return;
    }
    this.busyStart = performance.now();
    const labels: Record<Exclude<Busy, ''>, string> = {
      upload: T.busyUpload, core: T.busyCore, lib: T.busyLib, cores: T.busyCores, compile: T.busyCompile, getCli: T.busyGetCli,
    };
    const label = labels[busy];
    const time = h('span.elapsed', null, T.seconds(0));
    this.status.replaceChildren(h('span.spinner', { 'aria-hidden': 'true' }), h('span', null, label), time);
    this.statusTimer = window.setInterval(() => {
      time.textContent = T.seconds(performance.now() - this.busyStart);
    }, 100);
  }
}

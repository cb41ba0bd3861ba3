// Sending a file of the sketch folder to the board at a chosen pace: the file, the pace in
// bytes a second, a progress bar and a stop. The native side sends in the background; the
// monitor's polls bring the progress.
import { errorText, type Bridge, type Reply } from '../bridge';
import { T } from '../texts';
import { h } from '../ui/dom';

export interface Sending {
  sent: number;
  total: number;
  running: boolean;
  failed: boolean;
}

export class SendFileRow {
  readonly el: HTMLElement;
  readonly fileSelect: HTMLSelectElement;
  readonly rateInput: HTMLInputElement;
  readonly startButton: HTMLButtonElement;
  readonly progress: HTMLProgressElement;
  private running = false;

  constructor(
    private bridge: Bridge,
    /** The monitor's name for the bridge ("" for the main one). */
    private monitor: () => string,
    private flash: (text: string, kind: 'ok' | 'fail') => void,
  ) {
    this.fileSelect = h('select.sendfile', { 'aria-label': T.sendFileWhich, title: T.sendFileWhich });
    this.rateInput = h('input.num', {
      type: 'number', min: '1', max: '1000000', value: '1000', 'aria-label': T.sendFileRate, title: T.sendFileRate,
    });
    this.startButton = h('button.sendbtn', { type: 'button', onclick: () => void this.toggle() }, T.sendFileStart);
    this.startButton.setAttribute('aria-label', T.sendFileStart);
    this.progress = h('progress.sendprogress', { max: 1, value: 0, 'aria-label': T.sendFileProgress });
    this.el = h('div.sendfilerow', { hidden: true }, this.fileSelect, h('label.field', null, this.rateInput,
      h('span', null, T.sendFileRateUnit)), this.startButton, this.progress);
  }

  /** Shows the row with the files of `folder` to choose from, or hides it. */
  async toggleShown(folder: string): Promise<void> {
    if (!this.el.hidden) {
      this.el.hidden = true;
      return;
    }
    const r = await this.bridge.call('ls', { path: folder });
    const files = r.files ?? [];
    this.fileSelect.replaceChildren(...files.filter((f) => !f.dir).map((f) => h('option', { value: f.path }, f.path)));
    this.el.hidden = false;
  }

  /** Progress from a poll ("sending" of "monRead"). */
  show(s: Sending | null): void {
    if (!s) return;
    this.progress.max = Math.max(1, s.total);
    this.progress.value = s.sent;
    if (this.running && !s.running) {
      this.running = false;
      this.flash(s.failed ? T.sendFileFailed : T.sendFileDone(s.sent), s.failed ? 'fail' : 'ok');
    }
    this.showRunning();
  }

  private async toggle(): Promise<void> {
    if (this.running) {
      const r = await this.bridge.call('monSendFile', this.args({ stop: true }));
      this.running = false;
      this.show(sendingOf(r));
      this.flash(T.sendFileStopped(r.sent ?? 0), 'ok');
      return;
    }
    const path = this.fileSelect.value;
    if (!path) return;
    const r = await this.bridge.call('monSendFile', this.args({ path, rate: Number(this.rateInput.value) || 1000 }));
    if (r.ok !== true) {
      this.flash(errorText(r) || T.monitorSendFailed, 'fail');
      return;
    }
    this.running = true;
    this.show(sendingOf(r));
  }

  private showRunning(): void {
    const label = this.running ? T.sendFileStop : T.sendFileStart;
    this.startButton.textContent = label;
    this.startButton.setAttribute('aria-label', label);
  }

  private args<A extends object>(a: A): A & { monitor?: string } {
    const m = this.monitor();
    return m ? { ...a, monitor: m } : a;
  }
}

/** The sending state in a reply, or null. */
export function sendingOf(r: Reply | Record<string, unknown>): Sending | null {
  const s = (typeof r.total === 'number' ? r : r.sending) as Record<string, unknown> | undefined;
  if (!s || typeof s !== 'object' || typeof s.total !== 'number') return null;
  return { sent: Number(s.sent) || 0, total: s.total, running: s.running === true, failed: s.failed === true };
}

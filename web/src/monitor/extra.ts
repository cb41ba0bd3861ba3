// A monitor of one more port, beside the main one: its own native monitor (named by an id),
// its own text and view, labelled with its port and board. The main monitor keeps the
// toolbar's port; these watch other boards, for example two that talk to each other.
import type { Bridge } from '../bridge';
import { T } from '../texts';
import { h, icon } from '../ui/dom';
import { LineSplitter } from '../serial/lines';
import { MonitorLog } from './log';
import { MonitorSession, type SessionTexts } from './session';
import { LogView } from './view';

export class ExtraMonitor {
  readonly el: HTMLElement;
  readonly log = new MonitorLog({ lines: 5000, chars: 300000 });
  readonly session: MonitorSession;
  readonly view: LogView;
  private splitter: LineSplitter;
  private now = 0;
  private status: HTMLElement;

  constructor(
    bridge: Bridge,
    readonly id: string,
    readonly label: string,
    texts: SessionTexts,
    uploading: () => boolean,
    private onClose: (m: ExtraMonitor) => void,
  ) {
    this.splitter = new LineSplitter({
      text: (piece) => this.log.append(piece, this.now),
      end: () => this.log.endLine(this.now),
    });
    this.session = new MonitorSession(bridge, {
      text: (text, now) => {
        this.now = now;
        this.splitter.push(text);
        this.view.schedule();
      },
      note: (text, kind, now) => {
        this.log.note(text, kind, now);
        this.view.schedule();
      },
      restart: () => this.splitter.reset(),
      polled: () => {},
      changed: () => this.showPhase(),
    }, texts, uploading);
    this.session.id = id;
    this.view = new LogView(this.log, T.extraMonitorLog(label), () => {});
    this.status = h('span.monstatus');
    const close = h('button.iconbtn', {
      type: 'button', 'aria-label': T.closeExtraMonitor(label), title: T.closeExtraMonitor(label),
      onclick: () => void this.close(),
    }, icon('close', 14));
    this.el = h('section.extramonitor', { 'aria-label': label },
      h('div.extrahead', null, h('span.extralabel', { title: label }, label), this.status, h('span.grow'), close),
      this.view.el);
  }

  get port(): string {
    return this.session.port;
  }

  start(port: string, baud: number): Promise<boolean> {
    return this.session.start(port, baud);
  }

  async close(): Promise<void> {
    await this.session.stop();
    this.el.remove();
    this.onClose(this);
  }

  private showPhase(): void {
    const p = this.session.phase;
    this.status.textContent =
      p === 'starting' ? T.monitorStarting : p === 'paused' ? T.monitorPaused : p === 'on' ? T.monitorOn : T.monitorOff;
    this.status.className = `monstatus ${p}`;
    this.view.measure();
  }
}

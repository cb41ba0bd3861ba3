// The serial monitor panel: connect, rate, the board's text, and a send box with history.
import { T } from '../texts';
import { h, icon } from '../ui/dom';
import { Flash } from '../ui/flash';
import { MonitorLog } from './log';
import type { LogFile, Phase, SendMode } from './session';
import { LogView } from './view';
import { hexRows } from '../serial/rawtext';

/** The rates offered; the native side decides what the port accepts. */
export const BAUD_RATES = [
  300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 28800, 31250, 38400, 57600, 74880, 115200, 230400, 250000, 460800,
  500000, 921600, 1000000, 2000000,
];

export const LINE_ENDINGS: { value: string; label: string }[] = [
  { value: '', label: T.endNone },
  { value: '\n', label: T.endLf },
  { value: '\r', label: T.endCr },
  { value: '\r\n', label: T.endCrLf },
];

const HISTORY = 100;
/** The hex view shows the last this many bytes of the text. */
const HEX_BYTES = 64 * 1024;

export const SEND_MODES: { value: SendMode; label: string }[] = [
  { value: 'text', label: T.sendModeText },
  { value: 'escapes', label: T.sendModeEscapes },
  { value: 'hex', label: T.sendModeHex },
];

/** A size for people: bytes, KB or MB. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

export interface MonitorPanelEvents {
  connect(): void;
  disconnect(): void;
  baud(rate: number): void;
  send(text: string, end: string, mode: SendMode): Promise<boolean>;
  clear(): void;
  save(): void;
  beside(on: boolean): void;
  /** The log file switch was turned. */
  log(on: boolean): void;
  /** A monitor of one more port was asked for. */
  addPort?(address: string): void;
  /** The file sending row was asked for (or away). */
  sendFile?(): void;
  /** The monitor in a window of its own, or back. */
  tearOff?(): void;
}

/** Choices that outlive the page (kept in page storage). */
export interface MonitorPrefs {
  baud: number;
  end: string;
  stamps: boolean;
  beside: boolean;
  hex?: boolean;
  sendMode?: SendMode;
  logLimitMb?: number;
}

export class MonitorPanel {
  readonly el: HTMLElement;
  readonly view: LogView;
  /** Where the plotter sits when shown beside the monitor. */
  readonly besideHost: HTMLElement;
  readonly connectButton: HTMLButtonElement;
  readonly baudSelect: HTMLSelectElement;
  readonly endSelect: HTMLSelectElement;
  readonly modeSelect: HTMLSelectElement;
  readonly logButton: HTMLButtonElement;
  readonly hexButton: HTMLButtonElement;
  /** The hex dump of the same text, shown instead of the text when asked. */
  readonly hexPane: HTMLElement;
  /** Where the monitors of other ports sit, beside the main text. */
  readonly extrasHost: HTMLElement;
  readonly addSelect: HTMLSelectElement;
  readonly sendRow: HTMLElement;
  readonly tearOffButton: HTMLButtonElement;
  readonly input: HTMLInputElement;
  readonly flash = new Flash();
  private sendButton: HTMLButtonElement;
  private followButton: HTMLButtonElement;
  private stampButton: HTMLButtonElement;
  private besideButton: HTMLButtonElement;
  private status: HTMLElement;
  private portLabel: HTMLElement;
  private placeholder: HTMLElement;
  private logLabel: HTMLElement;
  /** Where the log file stops, in megabytes. */
  readonly logLimit: HTMLInputElement;
  private hexFrame = 0;
  private history: string[] = [];
  private historyAt = 0;
  private draft = '';

  constructor(readonly log: MonitorLog, private events: MonitorPanelEvents, prefs: MonitorPrefs) {
    this.view = new LogView(log, T.serialMonitor, (on) => this.showFollow(on));
    // Toggles show their icon; the name is their tooltip and accessible name.
    const toggle = (label: string, name: Parameters<typeof icon>[0], pressed: boolean, run: (b: HTMLButtonElement) => void) => {
      const b: HTMLButtonElement = h('button.montoggle.iconic', {
        type: 'button', 'aria-label': label, title: label, 'aria-pressed': String(pressed), onclick: () => run(b),
      }, icon(name, 16));
      return b;
    };
    this.connectButton = h('button.connect', {
      type: 'button', 'aria-label': T.connect, 'aria-pressed': 'false', title: T.connect,
      onclick: () => (this.connectButton.getAttribute('aria-pressed') === 'true' ? this.events.disconnect() : this.events.connect()),
    }, h('span.led', { 'aria-hidden': 'true' }), h('span', null, T.connect));
    this.baudSelect = h('select.baud', { 'aria-label': T.baudRate, title: T.baudRate, onchange: () => this.events.baud(Number(this.baudSelect.value)) },
      ...BAUD_RATES.map((b) => h('option', { value: String(b) }, `${b.toLocaleString('ko-KR')} bps`)));
    this.baudSelect.value = String(BAUD_RATES.includes(prefs.baud) ? prefs.baud : 9600);
    this.portLabel = h('span.monport');
    this.status = h('span.monstatus', { role: 'status' }, T.monitorOff);
    this.followButton = toggle(T.autoscroll, 'download', true, () => {
      const on = this.followButton.getAttribute('aria-pressed') !== 'true';
      this.view.setFollow(on);
      this.showFollow(on);
    });
    this.stampButton = toggle(T.timestamps, 'clock', prefs.stamps, (b) => {
      const on = b.getAttribute('aria-pressed') !== 'true';
      b.setAttribute('aria-pressed', String(on));
      this.view.setStamps(on);
    });
    this.besideButton = toggle(T.plotBeside, 'chart', prefs.beside, (b) => {
      const on = b.getAttribute('aria-pressed') !== 'true';
      b.setAttribute('aria-pressed', String(on));
      this.events.beside(on);
    });
    const iconButton = (label: string, name: Parameters<typeof icon>[0], run: () => void) =>
      h('button.iconbtn', { type: 'button', 'aria-label': label, title: label, onclick: run }, icon(name, 15));
    this.input = h('input.sendinput', {
      type: 'text', 'aria-label': T.sendText, placeholder: T.sendPlaceholder, autocomplete: 'off', spellcheck: false,
      onkeydown: (e: KeyboardEvent) => this.key(e),
    });
    this.endSelect = h('select.ending', { 'aria-label': T.lineEnding, title: T.lineEnding },
      ...LINE_ENDINGS.map((e) => h('option', { value: JSON.stringify(e.value) }, e.label)));
    this.endSelect.value = JSON.stringify(LINE_ENDINGS.some((e) => e.value === prefs.end) ? prefs.end : '\n');
    this.sendButton = h('button.sendbtn', { type: 'button', 'aria-label': T.send, onclick: () => void this.sendNow() },
      icon('arrowRight', 15), h('span', null, T.send));
    this.modeSelect = h('select.sendmode', { 'aria-label': T.sendMode, title: T.sendMode },
      ...SEND_MODES.map((m) => h('option', { value: m.value }, m.label)));
    this.modeSelect.value = SEND_MODES.some((m) => m.value === prefs.sendMode) ? prefs.sendMode! : 'text';
    this.logButton = toggle(T.logToFile, 'file', false, (b) => this.events.log(b.getAttribute('aria-pressed') !== 'true'));
    this.logLabel = h('span.monlogfile', { role: 'status' });
    this.logLimit = h('input.num.loglimit', {
      type: 'number', min: '1', max: '100000', value: String(prefs.logLimitMb ?? 100),
      'aria-label': T.logLimit, title: T.logLimit,
    });
    this.hexPane = h('pre.monhex', { role: 'log', 'aria-label': T.hexView, tabindex: '0', hidden: true });
    this.hexButton = toggle(T.hexView, 'chip', prefs.hex === true, (b) => {
      const on = b.getAttribute('aria-pressed') !== 'true';
      b.setAttribute('aria-pressed', String(on));
      this.showHex(on);
    });
    this.tearOffButton = toggle(T.tearOff, 'arrowRight', false, () => this.events.tearOff?.());
    this.extrasHost = h('div.extras', { hidden: true });
    this.addSelect = h('select.addport', {
      'aria-label': T.addMonitor, title: T.addMonitor,
      onchange: () => {
        const address = this.addSelect.value;
        this.addSelect.value = '';
        if (address) this.events.addPort?.(address);
      },
    }, h('option', { value: '' }, '+'));
    this.placeholder = h('div.placeholder', null, T.monitorEmpty);
    this.besideHost = h('div.besidehost', { hidden: !prefs.beside });
    this.el = h('div.serialpanel.monitorpanel', null,
      h('div.serialbar', null,
        this.connectButton, this.portLabel, h('label.selectwrap', null, this.baudSelect, icon('chevron', 13)), this.status,
        h('label.selectwrap', null, this.addSelect, icon('chevron', 13)),
        h('span.grow'), this.flash.el, this.logLabel, this.logLimit, this.logButton, this.hexButton, this.stampButton, this.followButton,
        this.besideButton, this.tearOffButton, h('span.barsep'),
        iconButton(T.saveMonitor, 'save', () => this.events.save()),
        iconButton(T.clearMonitor, 'trash', () => this.events.clear())),
      h('div.monbody', null, h('div.monmain', null, this.view.el, this.hexPane, this.placeholder), this.extrasHost,
        this.besideHost),
      this.sendRow = h('div.sendrow', null, h('label.selectwrap', null, this.modeSelect, icon('chevron', 13)), this.input,
        h('label.selectwrap', null, this.endSelect, icon('chevron', 13)), this.sendButton,
        h('button.iconbtn', { type: 'button', 'aria-label': T.sendFile, title: T.sendFile, onclick: () => this.events.sendFile?.() },
          icon('upload', 15))));
    this.view.setStamps(prefs.stamps);
    this.showHex(prefs.hex === true);
  }

  /** The ports a monitor of its own can be opened on. */
  setOtherPorts(ports: { address: string; label: string }[]): void {
    const key = ports.map((p) => p.address + '\u0000' + p.label).join('\u0001');
    if (this.addSelect.dataset.key === key) return;
    this.addSelect.dataset.key = key;
    this.addSelect.replaceChildren(h('option', { value: '' }, '+'),
      ...ports.map((p) => h('option', { value: p.address }, p.label === p.address ? p.address : `${p.label} (${p.address})`)));
    this.addSelect.disabled = ports.length === 0;
  }

  get sendMode(): SendMode {
    return this.modeSelect.value as SendMode;
  }

  get hex(): boolean {
    return this.hexButton.getAttribute('aria-pressed') === 'true';
  }

  /** The log file's name and size (null: no file is kept). */
  showLog(file: LogFile | null): void {
    this.logButton.setAttribute('aria-pressed', String(file !== null && !file.full));
    this.logLabel.textContent = file ? (file.full ? T.logFull(file.path) : T.logSize(file.path, formatSize(file.bytes))) : '';
    this.logLabel.classList.toggle('full', file?.full === true);
  }

  private showHex(on: boolean): void {
    this.view.el.hidden = on;
    this.hexPane.hidden = !on;
    if (on) this.drawHex();
    else this.view.measure();
  }

  /** The hex dump of the last bytes of the text, redrawn at most once per frame. */
  private drawHex(): void {
    if (this.hexFrame) return;
    this.hexFrame = requestAnimationFrame(() => {
      this.hexFrame = 0;
      if (this.hexPane.hidden) return;
      const all = new TextEncoder().encode(this.log.text(false, HEX_BYTES));
      const from = Math.max(0, all.length - HEX_BYTES);
      const rows = hexRows(all.subarray(from - (from % 16)), from - (from % 16));
      this.hexPane.textContent = rows.length ? rows.join('\n') : T.hexEmpty;
      this.hexPane.scrollTop = this.hexPane.scrollHeight;
    });
  }

  get end(): string {
    try {
      return JSON.parse(this.endSelect.value) as string;
    } catch {
      return '\n';
    }
  }

  get stamps(): boolean {
    return this.stampButton.getAttribute('aria-pressed') === 'true';
  }

  /** The text changed: draw on the next frame. */
  changed(): void {
    this.placeholder.hidden = this.log.lines > 0;
    if (this.hex) this.drawHex();
    else this.view.schedule();
  }

  showPhase(phase: Phase, port: string, chosenPort: string, looking = false): void {
    const on = phase === 'on' || phase === 'paused';
    this.connectButton.setAttribute('aria-pressed', String(on));
    this.connectButton.classList.toggle('on', on);
    this.connectButton.classList.toggle('paused', phase === 'paused');
    this.connectButton.disabled = phase === 'starting' || (!on && !chosenPort);
    this.status.textContent =
      phase === 'starting' ? T.monitorStarting : looking ? T.monitorLooking : phase === 'paused' ? T.monitorPaused
        : on ? T.monitorOn : T.monitorOff;
    this.status.className = `monstatus ${phase}`;
    const shown = on || phase === 'starting' ? port : chosenPort;
    this.portLabel.textContent = shown || T.monitorNoPort;
    this.portLabel.title = shown;
    this.portLabel.classList.toggle('none', !shown);
    this.sendButton.disabled = !on;
  }

  private showFollow(on: boolean): void {
    this.followButton.setAttribute('aria-pressed', String(on));
  }

  private key(e: KeyboardEvent): void {
    if (e.isComposing) return; // Korean input still composing its syllable
    if (e.key === 'Enter') {
      e.preventDefault();
      void this.sendNow();
    } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      if (!this.history.length) return;
      e.preventDefault();
      if (this.historyAt === this.history.length) this.draft = this.input.value;
      this.historyAt = Math.max(0, Math.min(this.history.length, this.historyAt + (e.key === 'ArrowUp' ? -1 : 1)));
      this.input.value = this.historyAt === this.history.length ? this.draft : this.history[this.historyAt]!;
      this.input.setSelectionRange(this.input.value.length, this.input.value.length);
    }
  }

  private async sendNow(): Promise<void> {
    if (this.sendButton.disabled) return;
    const text = this.input.value;
    const sent = await this.events.send(text, this.end, this.sendMode);
    if (!sent) return;
    if (text && this.history[this.history.length - 1] !== text) {
      this.history.push(text);
      if (this.history.length > HISTORY) this.history.shift();
    }
    this.historyAt = this.history.length;
    this.draft = '';
    this.input.value = '';
  }
}

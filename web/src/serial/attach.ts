// The serial monitor and plotter in the workshop: one stream of the board's text, cut into
// lines once and shown by both panels; the monitor follows the chosen port and the
// upload's closing and reopening of the port.
import type { Host } from '../workshop/host';
import { errorText } from '../bridge';
import { choosePort, type WorkshopState } from '../state';
import { T } from '../texts';
import { join } from '../paths';
import { LineSplitter } from './lines';
import { MonitorLog } from '../monitor/log';
import { MonitorSession, type SessionTexts } from '../monitor/session';
import { ExtraMonitor } from '../monitor/extra';
import { SendFileRow, sendingOf } from '../monitor/sendfile';
import { LogView } from '../monitor/view';
import { TearOff } from './tearoff';
import { MonitorPanel, type MonitorPrefs } from '../monitor/panel';
import { Flash } from '../ui/flash';
import { PlotParser } from '../plot/parse';
import { PlotPanel, type WindowUnit, type XMode } from '../plot/panel';
import { DEFAULT_WINDOW } from '../plot/ring';
import { h } from '../ui/dom';

const PREFS_KEY = 'mrv.serial';
/** A long read is taken in slices of this many characters, */
const SLICE = 16384;
/** as many as fit in this many milliseconds of one task, so the page keeps drawing. */
const BUDGET_MS = 8;
/** Characters of the monitor's text in MRV.CMDS.state(). */
const STATE_CHARS = 20000;

interface Prefs extends MonitorPrefs {
  window: number;
  plotX?: XMode;
  plotUnit?: WindowUnit;
  plotSeconds?: number;
}

const DEFAULT_LOG_LIMIT_MB = 100;

export class Serial {
  readonly log = new MonitorLog();
  readonly parser: PlotParser;
  readonly session: MonitorSession;
  readonly monitor: MonitorPanel;
  readonly plot: PlotPanel;
  /** Whole lines of the board since the page loaded (benchmarks count them end to end). */
  linesIn = 0;
  private splitter: LineSplitter;
  private now = 0;
  private plotted = false;
  private prefs: Prefs;
  private plotTab: HTMLElement;
  private tabBeforeUpload = '';
  private work: (() => void)[] = []; // text and events waiting to be taken in, in order
  private waiters: (() => void)[] = [];
  private pumpTimer = 0;
  /** Monitors of other ports, beside the main one (three at most: four in all). */
  readonly extras: ExtraMonitor[] = [];
  sendFile!: SendFileRow;
  /** The monitor and the plotter in windows of their own. */
  readonly tornMonitor: TearOff;
  readonly tornPlot: TearOff;
  /** The monitor's view in its own window, fed by the same text as the panel. */
  tornView: LogView | null = null;
  private extraCount = 0;
  private sessionTexts!: SessionTexts;
  /** Listeners of whole lines (benchmarks and tests). */
  private lineListeners: ((line: string | null) => void)[] = [];

  /** Given the workshop's host, never the workshop itself. */
  constructor(private ws: Host) {
    this.prefs = loadPrefs();
    this.parser = new PlotParser((names, values, count) => {
      if (this.plot.ring.add(names, values, count, this.now)) this.plotted = true;
    });
    this.splitter = new LineSplitter({
      text: (piece) => this.log.append(piece, this.now),
      end: (line) => {
        this.log.endLine(this.now);
        this.linesIn++;
        for (const l of this.lineListeners) l(line);
        this.parser.feed(line, this.now);
      },
    });
    this.sessionTexts = {
      opened: T.monitorOpened,
      closed: T.monitorClosed,
      stopped: T.monitorStopped,
      startFailed: T.monitorStartFailed,
      toolSaid: T.monitorToolSaid,
      hint: T.monitorHint,
      gap: T.monitorGap,
      gapUnknown: T.monitorGapUnknown,
      notReopened: T.monitorNotReopened,
      sendFailed: T.monitorSendFailed,
      moved: T.monitorMoved,
      back: T.monitorBack,
    };
    this.session = new MonitorSession(ws.bridge, {
      text: (text, now) => this.take(text, now),
      note: (text, kind, now) => this.later(() => this.log.note(text, kind, now)),
      restart: () => this.later(() => {
        this.splitter.reset();
        this.parser.reset();
      }),
      polled: (now) => this.later(() => this.parser.tick(now)),
      changed: () => this.showPhase(),
      ready: () => this.drained(),
      // The toolbar's port goes with the board.
      moved: (_from, to) => this.ws.store.update((st) => choosePort(st, to)),
    }, this.sessionTexts, () => ws.store.state.busy === 'upload');

    this.monitor = new MonitorPanel(this.log, {
      connect: () => void this.connect(),
      disconnect: () => void this.session.stop(),
      baud: (rate) => {
        this.savePrefs({ baud: rate });
        if (this.session.on) void this.session.start(this.session.port, rate);
      },
      send: (text, end, mode) => {
        this.savePrefs({ end, sendMode: mode });
        return this.session.send(text, end, mode);
      },
      log: (on) => void this.setLog(on),
      addPort: (address) => void this.addMonitor(address),
      sendFile: () => void this.sendFile.toggleShown(this.ws.store.state.sketch ?? ''),
      tearOff: () => this.tornMonitor.toggle(),
      clear: () => {
        this.log.clear();
        this.monitor.changed();
      },
      save: () => void this.saveText(),
      beside: (on) => {
        this.savePrefs({ beside: on });
        this.place();
      },
    }, this.prefs);
    this.sendFile = new SendFileRow(ws.bridge, () => this.session.id, (text, kind) => this.monitor.flash.show(text, kind));
    this.monitor.el.insertBefore(this.sendFile.el, this.monitor.sendRow);
    this.plot = new PlotPanel({
      exportCsv: (csv) => void this.saveFile('plot', 'csv', csv, this.plot.flash),
      windowChanged: (size) => this.savePrefs({ window: size }),
      tearOff: () => this.tornPlot.toggle(),
      axisChanged: (p) => this.savePrefs({ plotX: p.x, plotUnit: p.unit, plotSeconds: p.seconds }),
    }, { window: this.prefs.window, x: this.prefs.plotX, unit: this.prefs.plotUnit, seconds: this.prefs.plotSeconds });
    this.plotTab = h('div.plottab');
    this.tornMonitor = new TearOff('monitor', T.serialMonitor, () => {
      this.tornView = new LogView(this.log, T.serialMonitor, () => {});
      this.tornView.setStamps(this.monitor.stamps);
      this.tornView.el.classList.add('torn');
      return this.tornView.el;
    }, () => {
      this.tornView = null;
    }, (open) => this.monitor.tearOffButton.setAttribute('aria-pressed', String(open)));
    this.tornPlot = new TearOff('plotter', T.serialPlotter, () => this.plot.el, () => this.place(),
      (open) => {
        this.plot.tearOffButton.setAttribute('aria-pressed', String(open));
        if (!open) this.place();
        this.plot.redraw();
      });

    ws.layout.addBottomTab({
      id: 'monitor', label: T.serialMonitor, icon: 'serial', panel: this.monitor.el,
      onShow: () => {
        this.place();
        this.monitor.view.measure();
      },
    });
    ws.layout.addBottomTab({ id: 'plotter', label: T.serialPlotter, icon: 'chart', panel: this.plotTab, onShow: () => this.place() });
    this.place();
    ws.addStatePart('monitor', () => ({
      on: this.session.on,
      port: this.session.port,
      baud: this.session.baud,
      lines: this.log.lines,
      text: this.log.text(this.monitor.stamps, STATE_CHARS),
    }));
    ws.addStatePart('monitors', () => [{
      port: this.session.port,
      baud: this.session.baud,
      on: this.session.on,
      lines: this.log.lines,
      log: this.session.logFile?.path ?? null,
    }, ...this.extras.map((m) => ({
      port: m.session.port,
      baud: m.session.baud,
      on: m.session.on,
      lines: m.log.lines,
      log: m.session.logFile?.path ?? null,
      label: m.label,
    }))]);
    ws.addStatePart('plot', () => this.plot.report);
    ws.store.subscribe((s, prev) => this.storeChanged(s, prev));
    this.showPhase();
  }

  /** Calls `fn` with each whole line of the board (null: too long to keep); returns the undo. */
  onLine(fn: (line: string | null) => void): () => void {
    this.lineListeners.push(fn);
    return () => {
      this.lineListeners = this.lineListeners.filter((l) => l !== fn);
    };
  }

  async connect(): Promise<boolean> {
    const port = this.ws.store.state.port?.address ?? '';
    if (!port) {
      this.monitor.flash.show(T.monitorNoPort, 'fail');
      return false;
    }
    return this.session.start(port, Number(this.monitor.baudSelect.value) || 9600);
  }

  /** Opens a monitor of its own on `address`, beside the main one, at the panel's rate. */
  async addMonitor(address: string): Promise<boolean> {
    if (this.extras.length >= 3) {
      this.monitor.flash.show(T.addMonitorMax, 'fail');
      return false;
    }
    const port = this.ws.store.state.ports.find((p) => p.address === address);
    const label = port && port.label !== address ? `${port.label} · ${address}` : address;
    const m = new ExtraMonitor(this.ws.bridge, `p${++this.extraCount}`, label, this.sessionTexts,
      () => this.ws.store.state.busy === 'upload', (gone) => {
        this.extras.splice(this.extras.indexOf(gone), 1);
        this.monitor.extrasHost.hidden = this.extras.length === 0;
        this.showOtherPorts();
      });
    this.extras.push(m);
    this.monitor.extrasHost.append(m.el);
    this.monitor.extrasHost.hidden = false;
    this.showOtherPorts();
    return m.start(address, Number(this.monitor.baudSelect.value) || 9600);
  }

  /** The ports not watched yet, for the panel's "+" choice. */
  private showOtherPorts(): void {
    const used = new Set([this.session.on ? this.session.port : this.ws.store.state.port?.address ?? '', ...this.extras.map((m) => m.port)]);
    this.monitor.setOtherPorts(this.ws.store.state.ports.filter((p) => !used.has(p.address)));
  }

  /** Starts or ends the log file, in the open sketch's folder (the work folder without one). */
  async setLog(on: boolean): Promise<boolean> {
    const mb = Number(this.monitor.logLimit.value) > 0 ? Number(this.monitor.logLimit.value) : DEFAULT_LOG_LIMIT_MB;
    if (on) this.savePrefs({ logLimitMb: mb });
    const limit = Math.round(mb * 1024 * 1024);
    const r = await this.session.setLog(on, this.ws.store.state.sketch ?? '', this.monitor.stamps, limit);
    if (!r.ok) this.monitor.flash.show(T.logFailed(r.error), 'fail');
    return r.ok;
  }

  /** Board text, taken in at once when short, else in slices over several tasks. */
  private take(text: string, now: number): void {
    if (text.length <= SLICE && !this.work.length) {
      this.ingest(text, now);
      this.changed();
      return;
    }
    for (let i = 0; i < text.length; ) {
      let j = Math.min(text.length, i + SLICE);
      const c = text.charCodeAt(j);
      if (c >= 0xdc00 && c <= 0xdfff) j++; // never between the halves of a pair
      const piece = text.slice(i, j);
      this.work.push(() => this.ingest(piece, now));
      i = j;
    }
    this.pump();
  }

  private ingest(text: string, now: number): void {
    this.now = now;
    this.splitter.push(text);
  }

  /** Runs `op` after the text before it has been taken in. */
  private later(op: () => void): void {
    if (!this.work.length) {
      op();
      this.changed();
      return;
    }
    this.work.push(op);
  }

  private pump(): void {
    if (!this.pumpTimer) this.pumpTimer = window.setTimeout(() => this.drain(), 0);
  }

  /** One task's share of the waiting work. */
  private drain(): void {
    this.pumpTimer = 0;
    const end = performance.now() + BUDGET_MS;
    let done = 0;
    while (done < this.work.length && (done === 0 || performance.now() < end)) this.work[done++]!();
    this.work.splice(0, done);
    this.changed();
    if (this.work.length) this.pump();
    else for (const w of this.waiters.splice(0)) w();
  }

  private drained(): Promise<void> {
    return this.work.length ? new Promise((r) => this.waiters.push(r)) : Promise.resolve();
  }

  private changed(): void {
    this.monitor.changed();
    this.tornView?.schedule();
    if (this.plotted) {
      this.plotted = false;
      this.plot.changed();
    }
  }

  private showPhase(): void {
    const s = this.session;
    this.monitor.showPhase(s.phase, s.port, this.ws.store.state.port?.address ?? '', s.looking);
    this.monitor.showLog(s.logFile);
    this.showOtherPorts();
    if (this.sendFile && s.sending) this.sendFile.show(sendingOf(s.sending));
  }

  private storeChanged(s: WorkshopState, prev: WorkshopState): void {
    if (s.ports !== prev.ports) this.showOtherPorts();
    if (s.port !== prev.port) {
      const address = s.port?.address ?? '';
      // The monitor follows the chosen port.
      if (this.session.on && address !== this.session.port) {
        if (address) void this.session.start(address, this.session.baud);
        else void this.session.stop();
      }
      this.showPhase();
    }
    if (s.busy === 'upload' && prev.busy !== 'upload') {
      this.session.uploadStarted();
      const tab = this.ws.layout.bottomTab;
      this.tabBeforeUpload = tab === 'monitor' || tab === 'plotter' ? tab : '';
    }
    if (s.build !== prev.build && s.build?.kind === 'upload') {
      this.session.uploadEnded(s.build.monitorReopened === true);
      // The upload showed its output; a good one goes back to the board's text.
      if (s.build.ok && this.tabBeforeUpload) this.ws.layout.showBottomTab(this.tabBeforeUpload);
      this.tabBeforeUpload = '';
    }
  }

  /** Puts the plotter in its tab, or beside the monitor when asked and the monitor shows. */
  private place(): void {
    if (this.tornPlot?.open) return; // in its own window until that closes
    const beside = this.prefs.beside && this.ws.layout.bottomTab === 'monitor';
    this.monitor.besideHost.hidden = !beside;
    this.monitor.el.classList.toggle('withplot', beside);
    const host = beside ? this.monitor.besideHost : this.plotTab;
    if (this.plot.el.parentNode !== host) host.append(this.plot.el);
    this.plot.redraw();
  }

  private async saveText(): Promise<void> {
    await this.saveFile('serial', 'txt', this.log.text(this.monitor.stamps), this.monitor.flash);
  }

  /** Saves into the open sketch's folder (the work folder without one). */
  private async saveFile(stem: string, ext: string, text: string, flash: Flash): Promise<void> {
    const name = `${stem}-${fileStamp(new Date())}.${ext}`;
    const sketch = this.ws.store.state.sketch;
    const path = sketch ? join(sketch, name) : name;
    const r = await this.ws.bridge.call('write', { path, text });
    if (r.ok) flash.show(T.fileSaved(path), 'ok');
    else flash.show(T.saveFailed(path, errorText(r)), 'fail');
  }

  private savePrefs(change: Partial<Prefs>): void {
    this.prefs = { ...this.prefs, ...change };
    try {
      localStorage.setItem(PREFS_KEY, JSON.stringify(this.prefs));
    } catch {
      // a convenience only
    }
  }
}

function loadPrefs(): Prefs {
  const prefs: Prefs = { baud: 9600, end: '\n', stamps: false, beside: false, window: DEFAULT_WINDOW };
  try {
    const saved = JSON.parse(localStorage.getItem(PREFS_KEY) ?? '{}') as Partial<Prefs>;
    if (typeof saved.baud === 'number') prefs.baud = saved.baud;
    if (typeof saved.end === 'string') prefs.end = saved.end;
    if (typeof saved.stamps === 'boolean') prefs.stamps = saved.stamps;
    if (typeof saved.beside === 'boolean') prefs.beside = saved.beside;
    if (typeof saved.window === 'number') prefs.window = saved.window;
    if (typeof saved.hex === 'boolean') prefs.hex = saved.hex;
    if (saved.sendMode === 'text' || saved.sendMode === 'escapes' || saved.sendMode === 'hex') prefs.sendMode = saved.sendMode;
    if (typeof saved.logLimitMb === 'number' && saved.logLimitMb > 0) prefs.logLimitMb = saved.logLimitMb;
    if (saved.plotX === 'time' || saved.plotX === 'count') prefs.plotX = saved.plotX;
    if (saved.plotUnit === 'seconds' || saved.plotUnit === 'points') prefs.plotUnit = saved.plotUnit;
    if (typeof saved.plotSeconds === 'number') prefs.plotSeconds = saved.plotSeconds;
  } catch {
    // defaults
  }
  return prefs;
}

function fileStamp(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}-${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}`;
}

// The monitor's conversation with the native side: start and stop, adaptive polling of
// "monRead" (one poll at a time, sooner while text arrives), sending, and an honest account
// of what happened to the port (a failed start, the pause around an upload, a board that
// went away).
import { errorText, type Args, type Bridge, type Reply } from '../bridge';
import type { LineKind } from './log';

/** Between polls while text arrives, and the longest pause once it stops. */
export const POLL_FAST_MS = 50;
export const POLL_IDLE_MS = 250;

export type Phase = 'off' | 'starting' | 'on' | 'paused';

/** How the send box's text becomes bytes: as it is, with escapes (\\r \\n \\x1b \\0), or hex. */
export type SendMode = 'text' | 'escapes' | 'hex';

/** The file the native side writes the monitor's traffic to. */
export interface LogFile {
  path: string;
  bytes: number;
  /** It reached its limit and stopped. */
  full: boolean;
}

export interface SessionEvents {
  /** Text of the board, in order. */
  text(text: string, now: number): void;
  /** A line of the panel's own. */
  note(text: string, kind: LineKind, now: number): void;
  /** A new run of the stream begins (a start, or the reopening after an upload). */
  restart(): void;
  /** A poll came back (with or without text). */
  polled(now: number): void;
  /** The phase, port or rate changed. */
  changed(): void;
  /** The board came back on another port and the monitor went with it. */
  moved?(from: string, to: string): void;
  /** Resolves once the text handed over so far has been taken in: polls wait for it, so a
   *  page that falls behind reads less often rather than piling text up. */
  ready?(): Promise<void>;
}

export interface SessionTexts {
  opened(port: string, baud: number): string;
  closed: string;
  stopped: string;
  startFailed(why: string): string;
  toolSaid(text: string): string;
  /** The doctor's finding on why the start failed ("hint"), when it has one. */
  hint(finding: string): string;
  /** The note for a gap of `seconds` in the text. */
  gap(seconds: number): string;
  gapUnknown: string;
  notReopened: string;
  sendFailed: string;
  /** The board came back on another port and the monitor followed it. */
  moved?(from: string, to: string): string;
  /** The board came back on its port after being gone this long. */
  back?(seconds: number): string;
}

export interface Timers {
  now(): number;
  sleep(ms: number): Promise<void>;
}

const realTimers: Timers = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
};

export class MonitorSession {
  phase: Phase = 'off';
  port = '';
  baud = 9600;
  /** The last failure, shown until the next start. */
  error = '';
  /** Polls answered since the page loaded (tests and benchmarks). */
  polls = 0;
  /** Which native monitor this is ("" for the main one, as a page with one monitor has). */
  id = '';
  /** The log file while one is kept, as the last reply told it. */
  logFile: LogFile | null = null;
  /**
   * Counts the log's starts and ends asked for. A poll asked before the latest one tells of
   * the log as it was, and its reply may be taken in after that one's: it is not believed.
   */
  private logAsks = 0;
  /** The file being sent, as the last poll told it ("sending" of "monRead"), or null. */
  sending: Record<string, unknown> | null = null;
  private run = 0;
  private inflight: Promise<unknown> | null = null;
  private gapSince = 0;
  private gapMisses = 0;
  private uploadSawGap = false;
  /** The pause is the board's absence (the native side looks for it), not an upload's. */
  private boardGone = false;
  private movedFrom = '';

  constructor(
    private bridge: Bridge,
    private events: SessionEvents,
    private texts: SessionTexts,
    /** Whether an upload runs now (it closes the monitor and opens it again after). */
    private uploading: () => boolean,
    private timers: Timers = realTimers,
  ) {}

  get on(): boolean {
    return this.phase === 'on' || this.phase === 'paused';
  }

  /** Paused because the board went away, and the native side looks for it. */
  get looking(): boolean {
    return this.phase === 'paused' && this.boardGone;
  }

  /** Opens `port` at `baud` (closing whatever the monitor had open). True when it runs. */
  async start(port: string, baud: number): Promise<boolean> {
    const run = ++this.run;
    this.phase = 'starting';
    this.port = port;
    this.baud = baud;
    this.error = '';
    this.gapSince = 0;
    this.events.changed();
    const r = await this.bridge.call('monStart', this.args({ port, baud }));
    if (run !== this.run) return false;
    const now = this.timers.now();
    this.events.restart();
    const said = r.text ?? '';
    if (r.ok !== true) {
      // The native message as it is, then what the tool printed before it ended.
      this.error = errorText(r) || '?';
      this.events.note(this.texts.startFailed(this.error), 'fail', now);
      if (r.hint) this.events.note(this.texts.hint(r.hint), 'fail', now);
      if (said.trim()) this.events.note(this.texts.toolSaid(said.trim()), 'fail', now);
      this.phase = 'off';
      this.events.changed();
      return false;
    }
    if (typeof r.baud === 'number') this.baud = r.baud;
    this.phase = 'on';
    this.events.note(this.texts.opened(port, this.baud), 'note', now);
    if (said) this.events.text(said, now);
    this.events.changed();
    void this.loop(run);
    return true;
  }

  /** Closes the monitor; what arrived before the close is still shown. */
  async stop(): Promise<void> {
    if (this.phase === 'off') return;
    ++this.run;
    this.phase = 'off';
    this.gapSince = 0;
    this.events.changed();
    await this.bridge.call('monStop', this.args({}));
    // The poll in flight finishes first, so there is never more than one.
    await this.inflight;
    const last = await this.read();
    const now = this.timers.now();
    const text = last.text ?? '';
    if (text) this.events.text(text, now);
    this.events.note(this.texts.closed, 'note', now);
  }

  /** Sends `text` with the line ending `end` (hex goes out exactly as written, without one). */
  async send(text: string, end: string, mode: SendMode = 'text'): Promise<boolean> {
    const args: Args<'monSend'> = mode === 'hex' ? { hex: text } : { text, end };
    if (mode === 'escapes') args.escapes = true;
    const r = await this.bridge.call('monSend', this.args(args));
    if (r.ok !== true) {
      const why = errorText(r) || this.texts.sendFailed;
      this.events.note(why, 'fail', this.timers.now());
    }
    return r.ok === true;
  }

  /** Starts (in the folder `dir` of the work folder) or ends the log file. */
  async setLog(on: boolean, dir: string, stamps: boolean, limit: number): Promise<{ ok: boolean; error: string }> {
    const ask = ++this.logAsks;
    const r = await this.bridge.call('monLog', this.args(on ? { on, dir, stamps, limit } : { on }));
    if (ask === this.logAsks) this.takeLog(r.ok === true && r.on === true ? r : null);
    this.events.changed();
    return { ok: r.ok === true, error: errorText(r) };
  }

  private takeLog(r: Record<string, unknown> | null): void {
    this.logFile = r && typeof r.path === 'string'
      ? { path: r.path, bytes: Number(r.bytes) || 0, full: r.full === true }
      : null;
  }

  /** The arguments `a` with the monitor's name, for every monitor but the main one. */
  private args<A extends object>(a: A): A & { monitor?: string } {
    return this.id ? { ...a, monitor: this.id } : a;
  }

  /** An upload began: the native side will close the monitor and open it again after. */
  uploadStarted(): void {
    this.uploadSawGap = false;
  }

  /** The upload's result came: `reopened` when it closed and reopened the monitor. */
  uploadEnded(reopened: boolean): void {
    // A page held back (a hidden window polls slowly) may not have seen the closed port:
    // the gap is marked all the same, and what follows is a new run.
    if (reopened && !this.uploadSawGap && this.phase === 'on') {
      this.uploadSawGap = true;
      this.events.note(this.texts.gapUnknown, 'gap', this.timers.now());
      this.events.restart();
    }
  }

  private read(): Promise<Reply<'monRead'>> {
    const p = this.bridge.call('monRead', this.args({}));
    this.inflight = p;
    return p.finally(() => {
      if (this.inflight === p) this.inflight = null;
      this.polls++;
    });
  }

  private async loop(run: number): Promise<void> {
    let delay = POLL_FAST_MS;
    while (run === this.run) {
      await this.timers.sleep(delay);
      await this.events.ready?.();
      if (run !== this.run) return;
      const logAsks = this.logAsks;
      const r = await this.read();
      const now = this.timers.now();
      let text = r.text ?? '';
      if (run !== this.run) {
        // A stop or a new start came meanwhile: this text still came first.
        if (text) this.events.text(text, now);
        return;
      }
      const on = r.on === true;
      const moved = r.moved as { from?: unknown; to?: unknown } | undefined;
      if (moved && typeof moved.from === 'string' && typeof moved.to === 'string') {
        this.movedFrom = moved.from;
        this.port = moved.to;
        this.events.moved?.(moved.from, moved.to);
        if (on) {
          // The text of a reply that reopened the monitor is what the closed run printed
          // last: it comes before the mark.
          if (text) this.events.text(text, now);
          text = '';
          // Gone and back between two polls: the move is marked all the same.
          if (this.phase !== 'paused') {
            this.phase = 'paused';
            this.gapSince = now;
          }
        }
      }
      if (r.sending) {
        this.sending = r.sending;
        this.events.changed();
      }
      if (this.logFile && logAsks === this.logAsks) {
        const was = this.logFile;
        this.takeLog(r.log ?? null);
        if (this.logFile?.bytes !== was.bytes || this.logFile?.full !== was.full) this.events.changed();
      }
      if (on && this.phase === 'paused') this.closeGap(now);
      if (text) this.events.text(text, now);
      if (!on && r.following === true && !this.uploading()) {
        this.boardGone = true;
        if (this.phase !== 'paused') {
          this.phase = 'paused';
          this.gapSince = now;
          this.events.changed();
        }
      } else if (!on && !this.offline(now)) return;
      this.events.polled(now);
      delay = text ? POLL_FAST_MS : Math.min(POLL_IDLE_MS, delay * 2);
    }
  }

  /** The monitor is off: a pause around an upload (true), or the end of the run. */
  private offline(now: number): boolean {
    if (this.uploading()) {
      if (this.phase !== 'paused') {
        this.phase = 'paused';
        this.gapSince = now;
        this.gapMisses = 0;
        this.uploadSawGap = true;
        this.events.changed();
      }
      return true;
    }
    // The upload's reply can overtake the reopened monitor's first poll: look twice.
    if (this.phase === 'paused' && ++this.gapMisses < 2) return true;
    const wasPaused = this.phase === 'paused';
    ++this.run;
    this.phase = 'off';
    this.gapSince = 0;
    this.events.note(wasPaused ? this.texts.notReopened : this.texts.stopped, 'fail', now);
    this.events.changed();
    return false;
  }

  private closeGap(now: number): void {
    const seconds = (now - this.gapSince) / 1000;
    this.phase = 'on';
    this.gapSince = 0;
    let note = this.texts.gap(seconds);
    if (this.movedFrom && this.texts.moved) note = this.texts.moved(this.movedFrom, this.port);
    else if (this.boardGone && this.texts.back) note = this.texts.back(seconds);
    this.boardGone = false;
    this.movedFrom = '';
    this.events.note(note, 'gap', now);
    this.events.restart();
    this.events.changed();
  }
}

// When the server checks a document (builds it and reports its diagnostics): once typing
// pauses, not after every change. The server runs one worker: a check that has begun holds
// it to the end, and a completion asked meanwhile waits behind it. In a long sketch a check
// takes a tenth of a second or more, so a check started between two keystrokes made the
// list after the second one late by as much. Changes therefore go to the server without
// asking for a check, and the check is asked for once no edit came for twice as long as the
// document's last check took, within QUIET_MIN_MS and QUIET_MAX_MS: a short sketch is
// checked at once, a long one when the typist has stopped.

export const QUIET_MIN_MS = 100;
export const QUIET_MAX_MS = 250;

/** How long a document must stay unchanged before it is checked, after a check that took `lastMs`. */
export function quietDelay(lastMs: number | undefined): number {
  return Math.min(QUIET_MAX_MS, Math.max(QUIET_MIN_MS, 2 * (lastMs ?? 0)));
}

export interface PaceClock {
  now(): number;
  set(fn: () => void, ms: number): number;
  clear(id: number): void;
}

const windowClock: PaceClock = {
  now: () => performance.now(),
  set: (fn, ms) => window.setTimeout(fn, ms),
  clear: (id) => window.clearTimeout(id),
};

export class CheckPace {
  private timers = new Map<string, number>();
  private asked = new Map<string, number>();
  private took = new Map<string, number>();

  /** `check` asks the server to check a document now. */
  constructor(private check: (uri: string) => void, private clock: PaceClock = windowClock) {}

  /** A document changed: its check waits for the next pause. */
  edited(uri: string): void {
    const pending = this.timers.get(uri);
    if (pending !== undefined) this.clock.clear(pending);
    this.timers.set(uri, this.clock.set(() => {
      this.timers.delete(uri);
      this.asked.set(uri, this.clock.now());
      this.check(uri);
    }, quietDelay(this.took.get(uri))));
  }

  /** The server reported a document's diagnostics: how long the check asked for took. */
  reported(uri: string): void {
    const at = this.asked.get(uri);
    if (at === undefined) return;
    this.asked.delete(uri);
    this.took.set(uri, this.clock.now() - at);
  }

  /** Forgets a document (closed), or every one. */
  forget(uri?: string): void {
    for (const [u, id] of this.timers) {
      if (uri === undefined || u === uri) {
        this.clock.clear(id);
        this.timers.delete(u);
      }
    }
    if (uri === undefined) {
      this.asked.clear();
      this.took.clear();
    } else {
      this.asked.delete(uri);
      this.took.delete(uri);
    }
  }
}

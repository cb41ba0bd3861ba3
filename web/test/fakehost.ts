// A workshop host for the controllers under Node: the real bridge client and store, with
// a work folder in memory answering the file commands behind the bridge, and recorders
// for the output panel, the messages and the panel tabs.
import { Bridge, type OutChunk, type Reply } from '../src/bridge';
import { Store, initialState, type WorkshopState } from '../src/state';
import type { Diagnostic } from '../src/diagnostics';
import type { DraftStorage } from '../src/drafts';
import type { Host } from '../src/workshop/host';

export type Message = Record<string, unknown>;
export type Handler = (msg: Message, out: (chunk: OutChunk) => void) => Reply | Promise<Reply>;

export const WORK = '/home/u/Documents/Morvane';

/** The native side: "read", "write", "ls" and "sketches" over files in memory; other commands answer from `handlers`. */
export class FakeNative {
  readonly files = new Map<string, string>();
  /** Every message the page sent, in order. */
  readonly sent: Message[] = [];
  readonly handlers = new Map<string, Handler>();
  readonly bridge: Bridge;

  constructor(files: Record<string, string> = {}) {
    for (const [path, text] of Object.entries(files)) this.files.set(path, text);
    this.bridge = new Bridge((m) => {
      this.sent.push(m);
      void this.answer(m);
    });
  }

  /** The messages sent with command `op`. */
  calls(op: string): Message[] {
    return this.sent.filter((m) => m.op === op);
  }

  private async answer(m: Message): Promise<void> {
    // A reply never comes within the call, as with the real bridge.
    await Promise.resolve();
    const handler = this.handlers.get(String(m.op)) ?? ((msg: Message) => this.builtIn(msg));
    const r = await handler(m, (chunk) => this.bridge.receiveOut(m.id, chunk));
    this.bridge.receive(m.id, r);
  }

  private builtIn(m: Message): Reply {
    const path = String(m.path ?? '');
    switch (m.op) {
      case 'read': {
        const text = this.files.get(path);
        return text === undefined ? { ok: false, error: `없어요: ${path}` } : { ok: true, text };
      }
      case 'write':
        this.files.set(path, String(m.text ?? ''));
        return { ok: true };
      case 'ls':
        return {
          ok: true,
          files: [...this.files.keys()].filter((p) => p.startsWith(path + '/')).map((p) => ({ path: p, dir: false, size: 1, t: 1 })),
        };
      case 'sketches': {
        const folders = new Set([...this.files.keys()].map((p) => p.slice(0, p.lastIndexOf('/'))));
        const paths = [...folders].filter((d) => d && this.files.has(`${d}/${d.slice(d.lastIndexOf('/') + 1)}.ino`));
        return { ok: true, paths, t: paths.map(() => 1), taken: [] };
      }
      default:
        return { ok: false, error: `모르는 명령 ${String(m.op)}` };
    }
  }
}

/** Page storage in memory. */
export class MemoryStorage implements DraftStorage {
  private items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }
  get length(): number {
    return this.items.size;
  }
}

/** An editor of plain texts: each open file's saved text and its text now. */
export class FakeEditor {
  readonly docs = new Map<string, { saved: string; text: string }>();
  shown: string | null = null;
  focused = 0;
  readonly diagnostics = new Map<string, Diagnostic[]>();
  readonly gotos: [number, number][] = [];

  load(path: string, saved: string, draft?: string): void {
    this.docs.set(path, { saved, text: draft ?? saved });
  }
  clear(): void {
    this.docs.clear();
    this.shown = null;
  }
  show(path: string | null): void {
    this.shown = path;
  }
  focus(): void {
    this.focused++;
  }
  text(path: string): string | null {
    return this.docs.get(path)?.text ?? null;
  }
  isDirty(path: string): boolean {
    const d = this.docs.get(path);
    return !!d && d.text !== d.saved;
  }
  markSaved(path: string, text: string): void {
    const d = this.docs.get(path);
    if (d) d.saved = text;
  }
  has(path: string): boolean {
    return this.docs.has(path);
  }
  setDiagnostics(path: string, list: Diagnostic[]): void {
    this.diagnostics.set(path, list);
  }
  goto(line: number, col: number): void {
    this.gotos.push([line, col]);
  }
  /** The user's typing: the text of an open file changes. */
  type(path: string, text: string): void {
    const d = this.docs.get(path);
    if (!d) throw new Error(`not open: ${path}`);
    d.text = text;
  }
}

export interface Recorded {
  host: Host;
  store: Store;
  /** The output panel's notes and text, cleared with it. */
  notes: { text: string; kind: string }[];
  text: string[];
  said: { text: string; kind: string }[];
  alerts: string[];
  /** What the next prompts answer, in turn (null: cancelled), and what confirm answers. */
  prompts: (string | null)[];
  confirm: boolean;
  bottomTabs: string[];
}

export function fakeHost(native: FakeNative, state: Partial<WorkshopState> = {}): Recorded {
  const store = new Store({ ...initialState, ...state });
  const r: Recorded = {
    store, notes: [], text: [], said: [], alerts: [], prompts: [], confirm: true, bottomTabs: [], host: null!,
  };
  r.host = {
    bridge: native.bridge,
    store,
    work: WORK,
    layout: {
      addSideTab: () => {},
      addBottomTab: () => {},
      showSideTab: () => {},
      showBottomTab: (id) => r.bottomTabs.push(id),
      get bottomTab() {
        return r.bottomTabs.at(-1) ?? null;
      },
    },
    output: {
      clear: () => {
        r.notes.length = 0;
        r.text.length = 0;
      },
      note: (text, kind = 'info') => r.notes.push({ text, kind }),
      append: (out, err) => r.text.push(out + err),
      end: () => {},
      showSummary: () => {},
    },
    messages: {
      say: (text, kind = 'info') => r.said.push({ text, kind }),
      confirm: () => r.confirm,
      prompt: () => (r.prompts.length ? r.prompts.shift()! : null),
      alert: (text) => r.alerts.push(text),
    },
    addStatePart: () => {},
  };
  return r;
}

/** A promise with its resolve function outside, for replies a test holds back. */
export function held<T>(): { promise: Promise<T>; resolve: (v: T) => void } {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

/** Lets every reply already on its way arrive. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
}

// The bridge client: sends commands to the native side and pairs each reply with its
// request by the id the page chose. Replies arrive through the global __mrvRes; a
// streamed tool run also delivers its output while it runs through __mrvOut.

import type { AnyReply, Answered, Args, CommandName, Reply } from './commands';

export { errorText, type Args, type Reply } from './commands';

/** A piece of a running tool's output. */
export interface OutChunk {
  out: string;
  err: string;
  /** Bytes of output the program left out before this piece (a tool printing faster than the page can show). */
  gap?: number;
}

/** Where messages go: the web view's "mrv" handler, or a test's recorder. */
export type Post = (message: Record<string, unknown>) => void;

interface Pending {
  resolve: (r: AnyReply) => void;
  onOut?: (chunk: OutChunk) => void;
  chunks: number;
}

export interface CallOptions {
  /** Called with each piece of output a streamed "cli" run sends before its reply. */
  onOut?: (chunk: OutChunk) => void;
  /** Told the request's id as it is sent, e.g. to name the run in a later "cliStop". */
  onId?: (id: string) => void;
}

/** A call's arguments: left out when the command needs none. */
type CallRest<K extends CommandName> = {} extends Args<K>
  ? [args?: Args<K>, options?: CallOptions]
  : [args: Args<K>, options?: CallOptions];

export class Bridge {
  private pending = new Map<string, Pending>();
  private next = 1;

  /** `post` is absent when the page runs outside the program: every call then fails. */
  constructor(private post: Post | null, private noBridgeText = 'no bridge') {}

  /** Sends a command and resolves with its reply. */
  call<K extends Answered>(op: K, ...[args, options = {}]: CallRest<K>): Promise<Reply<K>> {
    return this.send(op, args ?? {}, options) as Promise<Reply<K>>;
  }

  /** Sends a command without waiting for a reply (openWork, openUrl, …; a reply is dropped). */
  fire<K extends CommandName>(op: K, ...[args]: {} extends Args<K> ? [args?: Args<K>] : [args: Args<K>]): void {
    this.post?.({ ...args, op });
  }

  private send(op: string, args: object, options: CallOptions): Promise<AnyReply> {
    if (!this.post) return Promise.resolve({ ok: false, error: this.noBridgeText });
    const id = 'w' + this.next++;
    return new Promise((resolve) => {
      this.pending.set(id, { resolve, onOut: options.onOut, chunks: 0 });
      options.onId?.(id);
      try {
        this.post!({ ...args, op, id });
      } catch (e) {
        this.pending.delete(id);
        resolve({ ok: false, error: String(e) });
      }
    });
  }

  /** The reply function: unknown ids (a reply meant for an earlier page) are ignored. */
  receive(id: unknown, result: unknown): void {
    const key = String(id);
    const p = this.pending.get(key);
    if (!p) return;
    this.pending.delete(key);
    const reply: AnyReply = result && typeof result === 'object' ? (result as AnyReply) : {};
    // How many pieces came before the reply tells the caller whether output was streamed.
    Object.defineProperty(reply, 'streamedChunks', { value: p.chunks, enumerable: false });
    p.resolve(reply);
  }

  /** The streamed output function. */
  receiveOut(id: unknown, chunk: unknown): void {
    const p = this.pending.get(String(id));
    if (!p || !chunk || typeof chunk !== 'object') return;
    const c = chunk as Partial<OutChunk>;
    const piece: OutChunk = { out: typeof c.out === 'string' ? c.out : '', err: typeof c.err === 'string' ? c.err : '' };
    if (typeof c.gap === 'number' && c.gap > 0) piece.gap = c.gap;
    p.chunks++;
    p.onOut?.(piece);
  }

  /** Number of requests still waiting for their reply. */
  get waiting(): number {
    return this.pending.size;
  }
}

/** Number of output pieces that reached the page before `reply` (0 without streaming). */
export function streamedChunks(reply: object): number {
  return (reply as { streamedChunks?: number }).streamedChunks ?? 0;
}

/**
 * The bytes of a long text of `reply` (a tool's answer of megabytes) as they reached the
 * page, for a reader that takes only as much of them as it shows; undefined when the text
 * came as a script's string. Reading `reply[key]` itself turns all of them into text.
 */
export function longTextBytes(reply: object, key: string): Uint8Array | undefined {
  const bytes = (reply as { __mrvBytes?: Record<string, unknown> }).__mrvBytes?.[key];
  return bytes instanceof Uint8Array ? bytes : undefined;
}

/** The web view's message handler, when the page runs inside the program. */
export function nativePost(): Post | null {
  const w = window as unknown as { webkit?: { messageHandlers?: { mrv?: { postMessage(m: unknown): void } } } };
  const handler = w.webkit?.messageHandlers?.mrv;
  return handler ? (m) => handler.postMessage(m) : null;
}

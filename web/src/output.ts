// The output panel's model: text of the running tool split into whole lines per stream,
// with the last characters kept for the page state.

export type Stream = 'out' | 'err' | 'info';

export interface OutLine {
  text: string;
  stream: Stream;
}

/** The longest unfinished line kept: a tool that never ends its line is shown in lines of this length. */
export const MAX_PARTIAL = 8192;

/**
 * Splits a tool run's streamed output (lines end at "\n") into whole lines, keeping each
 * stream's unfinished line for later.
 */
export class ToolLineSplitter {
  private partial: Record<'out' | 'err', string> = { out: '', err: '' };

  constructor(private maxPartial = MAX_PARTIAL) {}

  /**
   * The whole lines that `text` completes. Only the new text is searched for line ends, so
   * a long unfinished line is not split again with every piece.
   */
  push(stream: 'out' | 'err', text: string): OutLine[] {
    if (!text) return [];
    const lines: OutLine[] = [];
    let partial = this.partial[stream];
    let start = 0;
    for (let nl = text.indexOf('\n'); nl >= 0; nl = text.indexOf('\n', start)) {
      lines.push({ text: stripCr(partial + text.slice(start, nl)), stream });
      partial = '';
      start = nl + 1;
    }
    partial += text.slice(start);
    while (partial.length > this.maxPartial) {
      // Never between the two halves of a surrogate pair.
      let cut = this.maxPartial;
      const code = partial.charCodeAt(cut - 1);
      if (code >= 0xd800 && code <= 0xdbff) cut--;
      lines.push({ text: stripCr(partial.slice(0, cut)), stream });
      partial = partial.slice(cut);
    }
    this.partial[stream] = partial;
    return lines;
  }

  /** The unfinished lines, ending the run. */
  flush(): OutLine[] {
    const out: OutLine[] = [];
    for (const s of ['out', 'err'] as const) {
      if (this.partial[s]) out.push({ text: stripCr(this.partial[s]), stream: s });
      this.partial[s] = '';
    }
    return out;
  }
}

// A lone carriage return redraws the line in a terminal: keep what was drawn last.
function stripCr(line: string): string {
  const i = line.lastIndexOf('\r', line.length - 2);
  return (i >= 0 ? line.slice(i + 1) : line).replace(/\r$/, '');
}

/** Keeps the last `limit` characters of everything appended. */
export class TextTail {
  private text = '';
  constructor(private limit: number) {}

  append(s: string): void {
    this.text += s;
    // Cut rarely: only when twice the limit has gathered.
    if (this.text.length > this.limit * 2) this.text = this.text.slice(-this.limit);
  }

  clear(): void {
    this.text = '';
  }

  get value(): string {
    return this.text.length > this.limit ? this.text.slice(-this.limit) : this.text;
  }
}

/**
 * A bounded list of lines: the newest `limit` are kept, older ones leave from the front in
 * batches (so trimming costs nothing per line). Indexes are absolute: a line keeps its
 * number while it stays, and `first` tells the smallest number still kept.
 */
export class LineStore<T> {
  private items: T[] = [];
  private dropped = 0;

  constructor(private limit: number, private slack = Math.max(64, Math.floor(limit / 8))) {}

  push(...lines: T[]): void {
    for (const l of lines) this.items.push(l);
    if (this.items.length > this.limit + this.slack) {
      const cut = this.items.length - this.limit;
      this.items.splice(0, cut);
      this.dropped += cut;
    }
  }

  clear(): void {
    this.dropped += this.items.length;
    this.items = [];
  }

  /** Number of the oldest line kept. */
  get first(): number {
    return this.dropped;
  }

  /** Number after the newest line. */
  get end(): number {
    return this.dropped + this.items.length;
  }

  get length(): number {
    return this.items.length;
  }

  /** The line with absolute number `n`, if still kept. */
  at(n: number): T | undefined {
    return n >= this.dropped ? this.items[n - this.dropped] : undefined;
  }

  /** Lines with numbers from `from` (inclusive) to `to` (exclusive) that are still kept. */
  slice(from: number, to: number): T[] {
    return this.items.slice(Math.max(0, from - this.dropped), Math.max(0, to - this.dropped));
  }
}

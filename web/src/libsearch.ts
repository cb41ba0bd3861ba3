// A `lib search --format json` answer read as far as the page shows it. A common word
// finds thousands of libraries (megabytes of JSON, tens of megabytes with every release's
// details): parsing all of it before drawing anything would hold the page for most of a
// second. Instead one pass over the answer's bytes finds where each library's JSON begins
// and ends (strings skipped whole with indexOf) in short slices that let frames through,
// so the count is known at once; a library is turned into text and parsed when its row is
// drawn, and the rest are checked afterwards, slice by slice, so an answer garbled
// anywhere is still told. The answer stays bytes throughout: as one string it would cost
// a copy of tens of MB, in one piece, before the first row.
import { parseLibSearch, type LibraryFound } from './tooljson';

/** Time one slice of reading may take before the page gets a frame. */
export const SLICE_MS = 24;

/** Lets the page draw a frame between slices. */
export type Pause = () => Promise<void>;

/**
 * Waits for the next frame to be drawn. A bare zero-delay timer is not enough: the engine
 * runs ready timers before it draws, so a chain of them holds frames back as long as it
 * lasts. A page that draws no frames (hidden) goes on after 50 ms.
 */
export const nextTask: Pause = () => new Promise((resolve) => {
  const fallback = setTimeout(resolve, 50);
  requestAnimationFrame(() => {
    clearTimeout(fallback);
    setTimeout(resolve, 0);
  });
});

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const OPEN_BRACE = 0x7b;
const CLOSE_BRACE = 0x7d;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACKET = 0x5d;
const COLON = 0x3a;

function isSpace(c: number): boolean {
  return c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
}

const decoder = new TextDecoder();

function text(bytes: Uint8Array, from: number, to: number): string {
  return decoder.decode(bytes.subarray(from, to));
}

/** Where the JSON string that opens at `at` (a quote) ends: just past its closing quote, or -1. */
function stringEnd(bytes: Uint8Array, at: number): number {
  let i = at + 1;
  for (;;) {
    const q = bytes.indexOf(QUOTE, i);
    if (q < 0) return -1;
    // Escaped when an odd number of backslashes stands before it.
    let b = q - 1;
    while (bytes[b] === BACKSLASH) b--;
    if ((q - 1 - b) % 2 === 0) return q + 1;
    i = q + 1;
  }
}

/**
 * One pass over the answer's structure: the root, the library list in it and each
 * element's span. Numbers, words and colons are left to JSON.parse of the parts; brackets
 * must pair up, strings must end, nothing may follow the root.
 */
class Scan {
  /** Start and end (exclusive) of each element of the library list, in pairs. */
  spans: number[] = [];
  /** The list's brackets, -1 when the root has no "libraries" (a search that found nothing). */
  listOpen = -1;
  listClose = -1;
  rootEnd = -1;
  bad = false;
  private stack: number[] = [];
  private pos: number;
  private expectKey = false;
  private key = '';
  private listDepth = -1;
  private elementStart = -1;

  constructor(private bytes: Uint8Array, readonly rootStart: number) {
    this.pos = rootStart;
  }

  get done(): boolean {
    return this.bad || this.rootEnd >= 0;
  }

  /** Scans until `deadline` (a performance.now() time) or the end. */
  run(deadline: number): void {
    const bytes = this.bytes;
    const n = bytes.length;
    const stack = this.stack;
    let i = this.pos;
    let steps = 0;
    while (i < n) {
      if (++steps === 2048) {
        steps = 0;
        if (performance.now() >= deadline) break;
      }
      const c = bytes[i]!;
      if (c === QUOTE) {
        const end = stringEnd(bytes, i);
        if (end < 0) {
          this.bad = true;
          return;
        }
        if (this.expectKey && stack.length === 1) this.key = text(bytes, i + 1, end - 1);
        this.open(i);
        i = end;
        continue;
      }
      if (c === OPEN_BRACE || c === OPEN_BRACKET) {
        this.open(i);
        stack.push(c === OPEN_BRACE ? CLOSE_BRACE : CLOSE_BRACKET);
        if (stack.length === 1) {
          this.expectKey = c === OPEN_BRACE;
          if (c === OPEN_BRACKET) this.list(i);
        } else if (stack.length === 2 && c === OPEN_BRACKET && this.key === 'libraries' && this.listOpen < 0) {
          this.list(i);
        }
      } else if (c === CLOSE_BRACE || c === CLOSE_BRACKET) {
        if (stack.pop() !== c) {
          this.bad = true;
          return;
        }
        if (stack.length + 1 === this.listDepth) {
          this.closeElement(i);
          this.listClose = i;
          this.listDepth = -1;
        }
        if (stack.length === 0) {
          this.rootEnd = i + 1;
          for (let j = i + 1; j < n; j++) if (!isSpace(bytes[j]!)) this.bad = true;
          return;
        }
      } else if (c === COMMA) {
        if (stack.length === this.listDepth) this.closeElement(i);
        if (stack.length === 1) this.expectKey = stack[0] === CLOSE_BRACE;
      } else if (c === COLON) {
        if (stack.length === 1) this.expectKey = false;
      } else if (!isSpace(c)) {
        this.open(i);
      }
      i++;
    }
    this.pos = i;
    if (i >= n) this.bad = true; // the root never closed: the answer was cut short
  }

  private list(at: number): void {
    this.listOpen = at;
    this.listDepth = this.stack.length;
  }

  // The first character of a value inside the list starts an element.
  private open(at: number): void {
    if (this.stack.length === this.listDepth && this.elementStart < 0) this.elementStart = at;
  }

  private closeElement(at: number): void {
    if (this.elementStart >= 0) this.spans.push(this.elementStart, at);
    else if (this.spans.length || this.bytes[at] === COMMA) this.bad = true; // "[,", ",,", ",]"
    this.elementStart = -1;
  }
}

/** The libraries of one answer, read as they are asked for. */
export class LibrarySearchAnswer {
  private found: (LibraryFound | null | undefined)[];
  private spans: number[];
  private nameless = 0;
  private unreadable = false;

  constructor(private bytes: Uint8Array, spans: number[]) {
    this.spans = spans;
    this.found = new Array<LibraryFound | null | undefined>(spans.length / 2);
  }

  static empty(): LibrarySearchAnswer {
    return new LibrarySearchAnswer(new Uint8Array(0), []);
  }

  /** How many libraries the answer holds. */
  get count(): number {
    return this.spans.length / 2 - this.nameless;
  }

  /** The libraries from `from` up to `to`, or null when one of them is not readable JSON. */
  slice(from: number, to: number): LibraryFound[] | null {
    const out: LibraryFound[] = [];
    for (let i = from; i < Math.min(to, this.spans.length / 2); i++) {
      const lib = this.at(i);
      if (lib === undefined) return null;
      if (lib) out.push(lib);
    }
    return out;
  }

  /**
   * Reads every library not read yet, a slice at a time; false when one is not readable
   * or `current` says the answer has been replaced meanwhile. Entries without a name are
   * then left out of the count.
   */
  async checkAll(pause: Pause = nextTask, current: () => boolean = () => true): Promise<boolean> {
    let deadline = performance.now() + SLICE_MS;
    for (let i = 0; i < this.found.length; i++) {
      if (this.at(i) === undefined) return false;
      if ((i & 31) === 31 && performance.now() >= deadline) {
        await pause();
        if (!current()) return false;
        deadline = performance.now() + SLICE_MS;
      }
    }
    if (this.nameless) {
      const spans: number[] = [];
      const found: LibraryFound[] = [];
      this.found.forEach((f, i) => {
        if (f) {
          spans.push(this.spans[2 * i]!, this.spans[2 * i + 1]!);
          found.push(f);
        }
      });
      this.spans = spans;
      this.found = found;
      this.nameless = 0;
    }
    // Every library is read: the answer's bytes (megabytes) are no longer needed.
    this.bytes = new Uint8Array(0);
    return true;
  }

  // The library at element `i`: null when the element is no library (no name), undefined
  // when it is not JSON.
  private at(i: number): LibraryFound | null | undefined {
    if (this.unreadable) return undefined;
    const known = this.found[i];
    if (known !== undefined) return known;
    let value: unknown;
    try {
      value = JSON.parse(text(this.bytes, this.spans[2 * i]!, this.spans[2 * i + 1]!));
    } catch {
      this.unreadable = true;
      return undefined;
    }
    const lib = parseLibSearch([value])[0] ?? null;
    this.found[i] = lib;
    if (!lib) this.nameless++;
    return lib;
  }
}

/**
 * Reads a `lib search --format json` answer ({"libraries": [...]}, or a top-level array
 * in older versions; a notice line before the document is passed over), given as text or
 * as its UTF-8 bytes, as far as its structure and its first `first` libraries; null when
 * it is not a JSON document of that shape (cut, garbled, empty, a list of the wrong
 * kind): never an empty list in its place.
 */
export async function readLibSearchAnswer(reply: unknown, first = 40, pause: Pause = nextTask): Promise<LibrarySearchAnswer | null> {
  let out: Uint8Array;
  if (reply instanceof Uint8Array) out = reply;
  else if (typeof reply === 'string') out = new TextEncoder().encode(reply);
  else return null;
  let start = 0;
  while (start < out.length && isSpace(out[start]!)) start++;
  const c = out[start];
  if (c !== OPEN_BRACE && c !== OPEN_BRACKET) {
    const brace = out.indexOf(OPEN_BRACE);
    const bracket = out.indexOf(OPEN_BRACKET);
    if (brace < 0 && bracket < 0) return null;
    start = brace < 0 ? bracket : bracket < 0 ? brace : Math.min(brace, bracket);
  }
  const scan = new Scan(out, start);
  for (;;) {
    scan.run(performance.now() + SLICE_MS);
    if (scan.done) break;
    await pause();
  }
  if (scan.bad) return null;
  // What surrounds the list (the root's other keys) must be JSON too, and "libraries",
  // when present, a list.
  let rest: unknown;
  try {
    rest = scan.listOpen < 0 || scan.listOpen === start
      ? JSON.parse(scan.listOpen === start ? '[]' : text(out, start, scan.rootEnd))
      : JSON.parse(text(out, start, scan.listOpen) + '[]' + text(out, scan.listClose + 1, scan.rootEnd));
  } catch {
    return null;
  }
  const root = rest && typeof rest === 'object' && !Array.isArray(rest) ? (rest as Record<string, unknown>) : null;
  if (root && root.libraries !== undefined && !Array.isArray(root.libraries)) return null;
  if (!root && !Array.isArray(rest)) return null;
  const answer = new LibrarySearchAnswer(out, scan.spans);
  return answer.slice(0, first) ? answer : null;
}

// Positions between the sketch's tabs and the one C++ file the language server sees.
//
// The tool joins the .ino tabs into NAME.ino.cpp: "#include <Arduino.h>", then each tab
// (main tab first, then the others by name) after '#line 1 "path"'; above the first
// function it inserts one prototype per function, each after '#line N "path"' naming the
// function's own line, and then '#line M "path"' to go on with the tab. Each body line is
// the tab's line unchanged, so a column is the same on both sides (LSP columns are UTF-16
// units, as JavaScript strings count). Between two runs of the tool the generated file is
// kept in step here: edits move the split line and the prototypes' lines, and each edit is
// told as the few ranges of the generated file it changes, so the server is not sent the
// whole file for a letter typed.

export interface Position {
  line: number;
  character: number;
}

export interface Range {
  start: Position;
  end: Position;
}

/** A place in a tab: its path as the tool names it, and a position in it. */
export interface TabPosition {
  path: string;
  pos: Position;
}

interface Proto {
  path: string;
  line: number; // 0-based line of the function in its tab
  text: string;
}

interface Run {
  path: string;
  split: number | null; // first line after the prototypes; null: the tab is one body
}

/** The generated file's structure, as read from the tool's output. */
export interface Generated {
  head: string[];
  runs: Run[];
  protos: Proto[];
  protosIn: number; // index of the run holding the prototypes, -1 when none
}

const LINE_DIRECTIVE = /^#line\s+(\d+)\s+"((?:[^"\\]|\\.)*)"\s*$/;

const PROTOTYPE = /^[A-Za-z_][\w\s:*&<>,]*\(.*\)\s*;\s*$/;

function isPrototype(text: string[]): boolean {
  return text.length === 1 && PROTOTYPE.test(text[0]);
}

function unquote(s: string): string {
  return s.replace(/\\(.)/g, '$1');
}

const quoted = new Map<string, string>();

function quote(s: string): string {
  let q = quoted.get(s);
  if (q === undefined) {
    q = s.replace(/\\/g, '\\\\').replace(/"/g, '\\"');
    if (quoted.size > 256) quoted.clear();
    quoted.set(s, q);
  }
  return q;
}

/** Reads the tool's NAME.ino.cpp. */
export function parseGenerated(cpp: string): Generated {
  const lines = cpp.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
  const head: string[] = [];
  // Segments: a directive and the lines up to the next one.
  const segs: { path: string; line: number; text: string[] }[] = [];
  for (const l of lines) {
    const m = LINE_DIRECTIVE.exec(l);
    if (m) segs.push({ path: unquote(m[2]), line: Number(m[1]) - 1, text: [] });
    else if (segs.length) segs[segs.length - 1].text.push(l);
    else head.push(l);
  }
  const runs: Run[] = [];
  const protos: Proto[] = [];
  let protosIn = -1;
  // Each tab's body starts at its first line; right after the first tab that has a
  // function come the prototypes (one line each, a declaration), then the line that
  // goes on with that tab where the function begins.
  let i = 0;
  while (i < segs.length) {
    const first = segs[i];
    const run: Run = { path: first.path, split: null };
    i++;
    if (protosIn === -1 && i < segs.length && isPrototype(segs[i].text)) {
      let j = i;
      while (j < segs.length && isPrototype(segs[j].text)) j++;
      for (const p of segs.slice(i, j)) protos.push({ path: p.path, line: p.line, text: p.text.join('\n') });
      protosIn = runs.length;
      i = j;
      if (j < segs.length && segs[j].path === first.path) {
        run.split = segs[j].line;
        i = j + 1;
      } else {
        run.split = Number.MAX_SAFE_INTEGER; // the prototypes end the tab's text
      }
    }
    runs.push(run);
  }
  return { head, runs, protos, protosIn };
}

/** One edit of a tab in lines: lines fromLine..toLine (inclusive, before the edit) became
 * `newLineCount` lines. */
export interface LineEdit {
  path: string;
  fromLine: number;
  toLine: number;
  newLineCount: number;
}

function mapLine(line: number, e: LineEdit, stickToEnd: boolean): number {
  if (line < e.fromLine) return line;
  if (line > e.toLine) return line + e.newLineCount - (e.toLine - e.fromLine + 1);
  // Inside the edited lines: at the first line stays put; beyond, the last new line.
  if (line === e.fromLine && !stickToEnd) return line;
  return Math.max(e.fromLine, e.fromLine + e.newLineCount - 1 - (e.toLine - line));
}

/** The structure after an edit of one tab. */
export function applyEdit(g: Generated, e: LineEdit): Generated {
  return {
    head: g.head,
    runs: g.runs.map((r) => (r.path === e.path && r.split !== null ? { ...r, split: mapLine(r.split, e, false) } : r)),
    protos: g.protos.map((p) => {
      if (p.path !== e.path) return p;
      const line = mapLine(p.line, e, false);
      return line === p.line ? p : { path: p.path, line, text: p.text };
    }),
    protosIn: g.protosIn,
  };
}

/** One entry of a didChange's contentChanges: a range of the file as it was before this
 * entry (the entries apply one after another) and the text that takes its place. */
export interface ContentChange {
  range: Range;
  text: string;
}

/** Where each part of the generated file lies, for the structure and tab texts of now. */
interface Layout {
  /** Per run: the line of its opening directive, its lines before the prototypes, its line count. */
  start: number[];
  split: number[];
  count: number[];
  /** The first line of the prototypes (their directives and declarations); -1 when none. */
  block: number;
  /** One past the last line. */
  end: number;
}

/** The index of the last entry of `sorted` (ascending, not empty) at or below `value`; 0 when none is. */
function lastAtOrBelow(sorted: readonly number[], value: number): number {
  let lo = 0;
  let hi = sorted.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (sorted[mid] <= value) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

function tabLinesOf(text: string): string[] {
  return text.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
}

function protoDirective(p: Proto): string {
  return `#line ${p.line + 1} "${quote(p.path)}"`;
}

/** The generated file for the tabs' present texts, and the way between the two. Edits of
 * the tabs keep it in step (`edit`), telling the changes of the generated file as ranges. */
export class InoMap {
  private g: Generated;
  private readonly tabLines = new Map<string, string[]>();
  /** The run that holds each tab's lines (the last, should a tab appear twice). */
  private readonly runOf = new Map<string, number>();
  /** Where each prototype's directive lies in the prototypes' lines; their line count. */
  private readonly protoAt: number[] = [];
  private readonly protoLines: number;
  private layout: Layout;
  private joined: string | null = null;

  constructor(generated: Generated, tabs: ReadonlyMap<string, string>) {
    this.g = generated;
    let n = 0;
    for (const p of generated.protos) {
      this.protoAt.push(n);
      n += 1 + p.text.split('\n').length;
    }
    this.protoLines = n;
    generated.runs.forEach((run, index) => {
      if (!this.tabLines.has(run.path)) this.tabLines.set(run.path, tabLinesOf(tabs.get(run.path) ?? ''));
      this.runOf.set(run.path, index);
    });
    this.layout = this.measure();
  }

  /** The structure as the edits left it. */
  get generated(): Generated {
    return this.g;
  }

  /** The generated file's text. */
  get text(): string {
    if (this.joined === null) this.joined = this.lines().join('\n') + '\n';
    return this.joined;
  }

  /** A tab's text as kept here (line breaks as "\n"). */
  tabText(path: string): string | null {
    return this.tabLines.get(path)?.join('\n') ?? null;
  }

  private splitOf(index: number, count: number): number {
    const s = this.g.runs[index].split;
    return s === null ? count : Math.min(s, count);
  }

  private measure(): Layout {
    const start: number[] = [];
    const split: number[] = [];
    const count: number[] = [];
    let at = this.g.head.length;
    let block = -1;
    this.g.runs.forEach((run, index) => {
      const n = this.tabLines.get(run.path)!.length;
      const s = this.splitOf(index, n);
      start.push(at);
      split.push(s);
      count.push(n);
      at += 1 + n;
      if (index === this.g.protosIn) {
        block = start[index] + 1 + s;
        at += this.protoLines + 1;
      }
    });
    return { start, split, count, block, end: at };
  }

  private lines(): string[] {
    const out = [...this.g.head];
    this.g.runs.forEach((run, index) => {
      const lines = this.tabLines.get(run.path)!;
      const s = this.layout.split[index];
      out.push(`#line 1 "${quote(run.path)}"`);
      for (let i = 0; i < s; i++) out.push(lines[i]);
      if (index === this.g.protosIn) {
        for (const p of this.g.protos) out.push(protoDirective(p), ...p.text.split('\n'));
        out.push(`#line ${s + 1} "${quote(run.path)}"`);
      }
      for (let i = s; i < lines.length; i++) out.push(lines[i]);
    });
    return out;
  }

  /** Whether `path` is one of the joined tabs. */
  has(path: string): boolean {
    return this.runOf.has(path);
  }

  /** The generated line of a tab's line (clamped to the tab). */
  private cppLine(index: number, line: number): number {
    const L = this.layout;
    const l = Math.max(0, Math.min(line, L.count[index] - 1));
    const before = L.start[index] + 1;
    if (index !== this.g.protosIn || l < L.split[index]) return before + l;
    return before + L.split[index] + this.protoLines + 1 + (l - L.split[index]);
  }

  /** A tab position in the generated file. */
  toCpp(path: string, pos: Position): Position | null {
    const index = this.runOf.get(path);
    if (index === undefined) return null;
    return { line: this.cppLine(index, pos.line), character: pos.character };
  }

  /** Where a generated line comes from; null for the added lines (the include and the directives). */
  private origin(line: number): { path: string; line: number; proto: boolean } | null {
    const L = this.layout;
    if (line < this.g.head.length || line >= L.end) return null;
    // The last run that starts at or above the line.
    const index = lastAtOrBelow(L.start, line);
    const path = this.g.runs[index].path;
    const first = L.start[index] + 1;
    if (line < first) return null;
    if (line < first + L.split[index]) return { path, line: line - first, proto: false };
    if (index !== this.g.protosIn) return null;
    const inBlock = line - L.block;
    if (inBlock < this.protoLines) {
      const k = lastAtOrBelow(this.protoAt, inBlock);
      if (inBlock === this.protoAt[k]) return null;
      const p = this.g.protos[k];
      return { path: p.path, line: p.line, proto: true };
    }
    const after = L.block + this.protoLines + 1;
    if (line < after) return null;
    return { path, line: L.split[index] + (line - after), proto: false };
  }

  /** A generated-file position in its tab; null for the added lines (the include and the
   * directives). A prototype's position is its function's line. */
  fromCpp(pos: Position): TabPosition | null {
    const o = this.origin(pos.line);
    if (!o) return null;
    const text = this.tabLines.get(o.path)?.[o.line] ?? '';
    return { path: o.path, pos: { line: o.line, character: o.proto ? 0 : Math.min(pos.character, text.length) } };
  }

  /** A generated-file range in one tab; null when it does not lie in one tab's lines. */
  rangeFromCpp(r: Range): { path: string; range: Range } | null {
    const s = this.fromCpp(r.start);
    let e = this.fromCpp(r.end);
    if (!s) return null;
    if (!e || e.path !== s.path || e.pos.line < s.pos.line) e = { path: s.path, pos: { line: s.pos.line, character: this.lineLength(s.path, s.pos.line) } };
    return { path: s.path, range: { start: s.pos, end: e.pos } };
  }

  /** A tab range in the generated file. */
  rangeToCpp(path: string, r: Range): Range | null {
    const s = this.toCpp(path, r.start);
    const e = this.toCpp(path, r.end);
    return s && e ? { start: s, end: e } : null;
  }

  /** Whether a generated-file line is one of the prototypes the tool added. */
  isPrototypeLine(line: number): boolean {
    return this.origin(line)?.proto === true;
  }

  private lineLength(path: string, line: number): number {
    return this.tabLines.get(path)?.[line]?.length ?? 0;
  }

  /** Keeps the file in step with an edit of a tab: the text from `from` to `to` (positions
   * in the tab before the edit, columns in UTF-16 units) became `inserted`. Returns the
   * changes of the generated file, in the order they apply; null when ranges cannot say
   * it (the edit spans the prototypes, or a place outside the tab's text) and only the
   * whole text will do. Either way the file is in step afterwards. */
  edit(path: string, from: Position, to: Position, inserted: string): ContentChange[] | null {
    const index = this.runOf.get(path);
    const lines = this.tabLines.get(path);
    if (index === undefined || !lines) return null;
    let exact = this.g.runs.filter((r) => r.path === path).length === 1;
    const clampLine = (l: number) => Math.max(0, Math.min(l, lines.length - 1));
    if (to.line < from.line || (to.line === from.line && to.character < from.character)) [from, to] = [to, from];
    const fromLine = clampLine(from.line);
    const toLine = clampLine(to.line);
    const fromChar = Math.max(0, Math.min(from.character, lines[fromLine].length));
    const toChar = Math.max(0, Math.min(to.character, lines[toLine].length));
    if (fromLine !== from.line || toLine !== to.line || fromChar !== from.character || toChar !== to.character) exact = false;
    const s = this.g.runs[index].split;
    if (s !== null && s !== Number.MAX_SAFE_INTEGER && s > lines.length) exact = false;
    const split = this.layout.split[index];
    // The edit lies on one side of the prototypes, or the prototypes' place changes with it.
    if (index === this.g.protosIn && fromLine < split && toLine >= split) exact = false;

    const prefix = lines[fromLine].slice(0, fromChar);
    const suffix = lines[toLine].slice(toChar);
    const fresh = tabLinesOf(prefix + inserted + suffix);
    const joined = fresh.join('\n');
    // A carriage return the lines lose at their end can take text of the neighbours with it.
    if (!joined.startsWith(prefix) || !joined.endsWith(suffix) || joined.length < prefix.length + suffix.length) exact = false;
    const body: ContentChange = {
      range: {
        start: { line: this.cppLine(index, fromLine), character: fromChar },
        end: { line: this.cppLine(index, toLine), character: toChar },
      },
      text: joined.slice(prefix.length, joined.length - suffix.length),
    };

    const old = this.g;
    const oldLayout = this.layout;
    lines.splice(fromLine, toLine - fromLine + 1, ...fresh);
    this.g = applyEdit(old, { path, fromLine, toLine, newLineCount: fresh.length });
    this.layout = this.measure();
    this.joined = null;
    if (!exact) return null;

    const changes: ContentChange[] = [body];
    // The prototypes' directives name their functions' lines, the last one the line the
    // tab goes on with: each run of directives that moved is rewritten as one range.
    if (old.protosIn >= 0) {
      const runPath = old.runs[old.protosIn].path;
      const oldSplit = oldLayout.split[old.protosIn];
      const newSplit = this.layout.split[old.protosIn];
      const directive = (g: Generated, split: number, k: number) =>
        k < g.protos.length ? protoDirective(g.protos[k]) : `#line ${split + 1} "${quote(runPath)}"`;
      const was = (k: number) => directive(old, oldSplit, k);
      const now = (k: number) => directive(this.g, newSplit, k);
      // The declarations stay; only the line numbers can differ.
      const moved = (k: number) => (k < old.protos.length ? old.protos[k].line !== this.g.protos[k].line : oldSplit !== newSplit);
      const at = (k: number) => oldLayout.block + (k < old.protos.length ? this.protoAt[k] : this.protoLines);
      for (let k = 0; k <= old.protos.length; k++) {
        if (!moved(k)) continue;
        const first = k;
        while (k + 1 <= old.protos.length && moved(k + 1)) k++;
        const out: string[] = [];
        for (let j = first; j <= k; j++) {
          out.push(now(j));
          if (j < k) out.push(this.g.protos[j].text);
        }
        changes.push({
          range: { start: { line: at(first), character: 0 }, end: { line: at(k), character: was(k).length } },
          text: out.join('\n'),
        });
      }
    }
    // Later places first, so each range still names the text as it was.
    changes.sort((a, b) => b.range.start.line - a.range.start.line || b.range.start.character - a.range.start.character);
    return changes;
  }
}

/** The line edit a text change makes: the change replaced text from `from` to `to`
 * (offsets in the old text) with `inserted`. */
export function lineEditOf(path: string, oldText: string, from: number, to: number, inserted: string): LineEdit {
  const lineAt = (offset: number) => {
    let n = 0;
    for (let i = oldText.indexOf('\n'); i !== -1 && i < offset; i = oldText.indexOf('\n', i + 1)) n++;
    return n;
  };
  const fromLine = lineAt(from);
  const toLine = lineAt(to);
  let newLines = 1;
  for (let i = inserted.indexOf('\n'); i !== -1; i = inserted.indexOf('\n', i + 1)) newLines++;
  return { path, fromLine, toLine, newLineCount: newLines };
}

// Positions between the sketch's tabs and the one C++ file the language server sees.
//
// The tool joins the .ino tabs into NAME.ino.cpp: "#include <Arduino.h>", then each tab
// (main tab first, then the others by name) after '#line 1 "path"'; above the first
// function it inserts one prototype per function, each after '#line N "path"' naming the
// function's own line, and then '#line M "path"' to go on with the tab. Each body line is
// the tab's line unchanged, so a column is the same on both sides (LSP columns are UTF-16
// units, as JavaScript strings count). Between two runs of the tool the generated file is
// kept in step here: edits move the split line and the prototypes' lines, and the text is
// rebuilt from the tabs.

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

function quote(s: string): string {
  return s.replace(/\\/g, '\\\\').replace(/"/g, '\\"');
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
    protos: g.protos.map((p) => (p.path === e.path ? { ...p, line: mapLine(p.line, e, false) } : p)),
    protosIn: g.protosIn,
  };
}

/** Where each line of the generated file comes from. */
type Origin = { path: string; line: number; proto: boolean } | null;

/** The generated file for the tabs' present texts, and the way between the two. */
export class InoMap {
  readonly text: string;
  private readonly origins: Origin[] = [];
  private readonly bodyStart = new Map<string, { split: number | null; before: number; after: number }>();
  private readonly tabLines = new Map<string, string[]>();

  constructor(readonly generated: Generated, tabs: ReadonlyMap<string, string>) {
    const out: string[] = [];
    const push = (l: string, o: Origin) => {
      out.push(l);
      this.origins.push(o);
    };
    for (const l of generated.head) push(l, null);
    generated.runs.forEach((run, index) => {
      const lines = (tabs.get(run.path) ?? '').split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
      this.tabLines.set(run.path, lines);
      const split = run.split === null ? lines.length : Math.min(run.split, lines.length);
      push(`#line 1 "${quote(run.path)}"`, null);
      const before = out.length;
      for (let i = 0; i < split; i++) push(lines[i], { path: run.path, line: i, proto: false });
      let after = before;
      if (index === generated.protosIn) {
        for (const p of generated.protos) {
          push(`#line ${p.line + 1} "${quote(p.path)}"`, null);
          for (const t of p.text.split('\n')) push(t, { path: p.path, line: p.line, proto: true });
        }
        push(`#line ${split + 1} "${quote(run.path)}"`, null);
        after = out.length;
        for (let i = split; i < lines.length; i++) push(lines[i], { path: run.path, line: i, proto: false });
      }
      this.bodyStart.set(run.path, { split: run.split === null ? null : split, before, after });
    });
    this.text = out.join('\n') + '\n';
  }

  /** Whether `path` is one of the joined tabs. */
  has(path: string): boolean {
    return this.bodyStart.has(path);
  }

  /** A tab position in the generated file. */
  toCpp(path: string, pos: Position): Position | null {
    const b = this.bodyStart.get(path);
    if (!b) return null;
    const lines = this.tabLines.get(path)!;
    const line = Math.max(0, Math.min(pos.line, lines.length - 1));
    const start = b.split !== null && line >= b.split ? b.after + (line - b.split) : b.before + line;
    return { line: start, character: pos.character };
  }

  /** A generated-file position in its tab; null for the added lines (the include and the
   * directives). A prototype's position is its function's line. */
  fromCpp(pos: Position): TabPosition | null {
    const o = this.origins[pos.line];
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
    return this.origins[line]?.proto === true;
  }

  private lineLength(path: string, line: number): number {
    return this.tabLines.get(path)?.[line]?.length ?? 0;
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

// Code help from the language server (clangd) for the open sketch: completion, errors as
// you type, hover, signature help, go to definition, rename and format. The server sees
// the tool's generated NAME.ino.cpp (the .ino tabs joined) and the other tabs as they are;
// every position goes through the InoMap. Without a server the editor keeps its word lists.
import { Prec, type ChangeSet, type EditorState, type Extension, type Text } from '@codemirror/state';
import { EditorView, hoverTooltip, keymap, showTooltip, type Tooltip } from '@codemirror/view';
import { StateField, StateEffect } from '@codemirror/state';
import { completionStatus, type CompletionContext, type CompletionResult } from '@codemirror/autocomplete';
import { errorText, type Bridge } from '../bridge';
import type { Editor } from '../editor';
import type { Diagnostic } from '../diagnostics';
import type { DoctorCheck } from '../doctorjson';
import { InoMap, parseGenerated, type ContentChange, type Position, type Range } from './inomap';
import { Rpc } from './rpc';
import { HeaderView } from './headerview';
import { CheckPace } from './checkpace';
import { referenceRows, type RefPlace, type RefRow } from './reflist';
import { TC } from '../texts';

/** What the code help needs from the workshop. */
export interface CodeHost {
  bridge: Bridge;
  editor: Editor;
  work: string;
  say(text: string, kind?: 'info' | 'error'): void;
  /** Shows a tab of the sketch and puts the cursor at line and column (from 1). */
  jump(path: string, line: number, col: number): void;
  /** True while a compile's diagnostics stand for the text as it is. */
  compileShown(): boolean;
}

interface LspDiagnostic {
  range: Range;
  severity?: number;
  message: string;
}

interface TextEdit {
  range: Range;
  newText: string;
}

interface Location {
  uri: string;
  range: Range;
}

const DB_DELAY_MS = 1000;

function fileUri(path: string): string {
  return 'file://' + path.split('/').map(encodeURIComponent).join('/');
}

function uriPath(uri: string): string {
  return uri.startsWith('file://') ? decodeURIComponent(uri.slice(7)) : uri;
}

function basenameOf(p: string): string {
  return p.slice(p.lastIndexOf('/') + 1);
}

/** The #include lines of a text, to notice when the database step must run again. */
export function includeLines(text: string | Text): string {
  const lines = typeof text === 'string' ? text.split('\n') : text.iterLines();
  const out: string[] = [];
  for (const l of lines) if (/^\s*#\s*include\b/.test(l)) out.push(l.trim());
  return out.join('\n');
}

/** One edit of a tab: positions in its text before the edit, and the new text. */
interface TabEdit {
  from: Position;
  to: Position;
  text: string;
  /** Whether the lines it touched, or its text, hold a "#" (an include may have changed). */
  hash: boolean;
}

/** The edits a transaction made, last first: each one's positions still name the text
 * before the transaction, however the ones applied before it changed it. */
export function editsOf(before: Text, changes: ChangeSet): TabEdit[] {
  const out: TabEdit[] = [];
  changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    const text = inserted.toString();
    const first = before.lineAt(fromA);
    const last = before.lineAt(toA);
    const hash = text.includes('#') || before.sliceString(first.from, last.to).includes('#');
    out.push({ from: posAt(before, fromA), to: posAt(before, toA), text, hash });
  });
  return out.reverse();
}

/** The one edit that turns `before` into `after`: what lies between their common start and end. */
export function diffOf(before: Text, after: Text): TabEdit[] {
  const old = before.toString();
  const now = after.toString();
  let p = 0;
  const max = Math.min(old.length, now.length);
  while (p < max && old.charCodeAt(p) === now.charCodeAt(p)) p++;
  let s = 0;
  while (s < max - p && old.charCodeAt(old.length - 1 - s) === now.charCodeAt(now.length - 1 - s)) s++;
  const text = now.slice(p, now.length - s);
  const first = before.lineAt(p);
  const last = before.lineAt(old.length - s);
  const hash = text.includes('#') || before.sliceString(first.from, last.to).includes('#');
  return [{ from: posAt(before, p), to: posAt(before, old.length - s), text, hash }];
}

function posAt(doc: Text, pos: number): Position {
  const line = doc.lineAt(pos);
  return { line: line.number - 1, character: pos - line.from };
}

function offsetOf(doc: Text, p: Position): number {
  const line = doc.line(Math.min(doc.lines, Math.max(1, p.line + 1)));
  return Math.min(line.to, line.from + Math.max(0, p.character));
}

const SEVERITY: Record<number, Diagnostic['severity']> = { 1: 'error', 2: 'warning', 3: 'note', 4: 'note' };

const KIND: Record<number, string> = {
  2: 'method', 3: 'function', 4: 'function', 5: 'property', 6: 'variable', 7: 'class', 8: 'interface', 9: 'namespace',
  10: 'property', 13: 'enum', 14: 'keyword', 20: 'enum', 21: 'constant', 22: 'class', 25: 'type',
};

const setSignature = StateEffect.define<{ pos: number; text: string } | null>();
const signatureField = StateField.define<Tooltip | null>({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects) {
      if (e.is(setSignature)) {
        if (!e.value) return null;
        const text = e.value.text;
        return {
          pos: e.value.pos, above: true, strictSide: false,
          create: () => {
            const dom = document.createElement('div');
            dom.className = 'cm-code-signature';
            dom.setAttribute('role', 'tooltip');
            dom.setAttribute('aria-label', TC.signatureLabel);
            dom.textContent = text;
            return { dom };
          },
        };
      }
    }
    if (value && tr.docChanged) return { ...value, pos: tr.changes.mapPos(value.pos) };
    return value;
  },
  provide: (f) => showTooltip.from(f),
});

const setRefs = StateEffect.define<{ pos: number; rows: RefRow[]; summary: string; pick: (r: RefRow) => void } | null>();
const refsField = StateField.define<Tooltip | null>({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects) {
      if (e.is(setRefs)) {
        if (!e.value) return null;
        const { rows, summary, pick } = e.value;
        return {
          pos: e.value.pos, above: false, strictSide: false,
          create: () => {
            const dom = document.createElement('div');
            dom.className = 'cm-code-refs';
            dom.setAttribute('role', 'listbox');
            dom.setAttribute('aria-label', TC.referencesLabel);
            const head = document.createElement('div');
            head.textContent = summary;
            dom.append(head);
            for (const r of rows) {
              const b = document.createElement('button');
              b.type = 'button';
              b.setAttribute('role', 'option');
              b.dataset.page = r.page;
              b.dataset.line = String(r.line);
              b.textContent = TC.referenceRow(basenameOf(r.page), r.line, r.text);
              b.onclick = () => pick(r);
              dom.append(b);
            }
            return { dom };
          },
        };
      }
    }
    if (value && tr.docChanged) return null;
    return value;
  },
  provide: (f) => showTooltip.from(f),
});

export class CodeHelp {
  /** Whether a server answers for the open sketch now. */
  on = false;
  /** The server's name and version, once one has started. */
  server = '';
  /** False once starting one found no clangd. */
  available = true;
  /** How many diagnostics reports have arrived (for the figures). */
  published = 0;
  /** How long the last completion took from the question sent to its answer in the page:
   * the server's part of the wait, bridge included (for the figures). */
  answerMs = 0;

  private session = -1;
  private rpc: Rpc | null = null;
  private sketch = '';
  private sketchAbs = '';
  private fqbn = '';
  private files: string[] = [];
  private cppPath = '';
  private buildDir = '';
  private map: InoMap | null = null;
  /** Each tab's document as the server was told it (by page path). */
  private synced = new Map<string, Text>();
  private versions = new Map<string, number>(); // by URI
  /** Whether the server takes ranged changes of a document (else each change is the whole text). */
  private ranged = false;
  private includes = '';
  private includesOf = new Map<string, string>(); // by page path
  /** A completion asked for at the keystroke, before the editor's own pause; for that document and place. */
  private early: { doc: Text; pos: number; answer: Promise<unknown> } | null = null;
  /** Whether the server's last list was cut short: the editor then asks again as letters
   * are typed instead of filtering it. */
  private incomplete = false;
  /** The core or library file the server was given for the header view (its URI), if any. */
  private headerUri: string | null = null;
  private dbTimer = 0;
  private live = new Map<string, Diagnostic[]>(); // by page path
  private generation = 0;
  /** When the server checks each document: once typing pauses. */
  private pace = new CheckPace((uri) => this.askCheck(uri));
  /** The documents the server has reported on since they were opened (by URI). */
  private reported = new Set<string>();
  /** A core or library file opened by go to definition, read-only. */
  readonly header: HeaderView;

  constructor(private host: CodeHost) {
    this.header = new HeaderView(host.editor.view, (path, doc, pos) => void this.definitionInHeader(path, doc, pos));
    (window as unknown as Record<string, unknown>).__mrvLsp = (session: unknown, text: unknown) =>
      this.receive(Number(session), typeof text === 'string' ? text : null);
    host.editor.extend(this.extension());
  }

  // ---- Paths ------------------------------------------------------------------

  private abs(pagePath: string): string {
    return pagePath.startsWith('/') ? pagePath : `${this.host.work.replace(/\/+$/, '')}/${pagePath}`;
  }

  private pageOf(absPath: string): string | null {
    return this.files.find((f) => this.abs(f) === absPath) ?? null;
  }

  private isIno(pagePath: string): boolean {
    return /\.ino$/i.test(pagePath);
  }

  /** The URI the server knows a non-.ino tab by: its copy beside the generated file. */
  private tabUri(pagePath: string): string {
    return fileUri(`${this.buildDir}/sketch/${basenameOf(pagePath)}`);
  }

  /** The set-up doctor's check: is there a clangd, and how to get one. */
  async doctorCheck(): Promise<DoctorCheck> {
    const r = await this.host.bridge.call('lspFind');
    const found = r.ok === true && r.found === true;
    if (found) this.available = true;
    return {
      id: 'clangd',
      ok: found,
      title: TC.checkTitle,
      detail: found ? TC.checkOk(r.server) : TC.checkMissing,
      fix: found ? '' : TC.checkFix,
    };
  }

  // ---- Session ----------------------------------------------------------------

  /** Follows the open sketch, its files and its board: starts, restarts or stops the server. */
  follow(sketch: string | null, files: readonly string[], fqbn: string): void {
    const same = sketch === this.sketch && fqbn === this.fqbn;
    const fileListChanged = files.join('\n') !== this.files.join('\n');
    if (!sketch || !fqbn) {
      this.stop();
      return;
    }
    if (same && this.session >= 0) {
      if (fileListChanged) {
        this.files = [...files];
        this.scheduleDatabase();
      }
      return;
    }
    this.stop();
    this.sketch = sketch;
    this.fqbn = fqbn;
    this.files = [...files];
    this.sketchAbs = this.abs(sketch);
    void this.start();
  }

  private async start(): Promise<void> {
    const generation = ++this.generation;
    const r = await this.host.bridge.call('lspStart', { sketch: this.sketchAbs, fqbn: this.fqbn });
    if (generation !== this.generation) {
      if (r.ok) this.host.bridge.call('lspStop', { session: r.session });
      return;
    }
    if (!r.ok) {
      this.available = !errorText(r).startsWith('clangd');
      if (this.available) this.host.say(TC.failed(errorText(r)), 'error');
      return;
    }
    this.session = Number(r.session);
    this.server = String(r.server ?? '');
    this.cppPath = String(r.cppPath ?? '');
    this.buildDir = String(r.dir ?? '');
    this.rpc = new Rpc(
      async (text) => {
        const s = await this.host.bridge.call('lspSend', { session: this.session, text });
        return s.ok === true;
      },
      (method, params) => this.notified(method, params),
    );
    const init = this.rpc.request('initialize', {
      processId: null,
      rootUri: fileUri(this.sketchAbs),
      capabilities: {
        textDocument: {
          synchronization: { didSave: false },
          completion: { completionItem: { snippetSupport: false, documentationFormat: ['plaintext'] } },
          hover: { contentFormat: ['plaintext'] },
          signatureHelp: { signatureInformation: { documentationFormat: ['plaintext'] } },
          publishDiagnostics: {},
          rename: { prepareSupport: false },
        },
      },
    });
    this.rpc.notify('initialized', {});
    this.openDocuments(String(r.cpp ?? ''));
    try {
      const answer = (await init) as { capabilities?: { textDocumentSync?: number | { change?: number } } } | null;
      const sync = answer?.capabilities?.textDocumentSync;
      // 2: the server takes ranges of a document as it changes.
      this.ranged = (typeof sync === 'number' ? sync : sync?.change) === 2;
    } catch {
      return;
    }
    this.on = true;
    this.host.editor.setCompletionSource((c) => this.complete(c));
  }

  /** Ends the server of the open sketch (the sketch closed or its board changed). */
  stop(): void {
    this.generation++;
    window.clearTimeout(this.dbTimer);
    if (this.session >= 0) void this.host.bridge.call('lspStop', { session: this.session });
    this.rpc?.failAll();
    this.rpc = null;
    this.session = -1;
    this.on = false;
    this.map = null;
    this.synced.clear();
    this.includesOf.clear();
    this.early = null;
    this.ranged = false;
    this.headerUri = null;
    this.versions.clear();
    this.pace.forget();
    this.reported.clear();
    this.host.editor.setCompletionSource(null);
    this.clearLive();
    this.header.close();
    this.sketch = '';
    this.fqbn = '';
  }

  private clearLive(): void {
    for (const f of this.live.keys()) this.host.editor.setDiagnostics(f, []);
    this.live.clear();
  }

  receive(session: number, text: string | null): void {
    if (session !== this.session || !this.rpc) return;
    if (text === null) {
      // The server crashed too often: back to the word lists.
      this.rpc.failAll();
      this.on = false;
      this.host.editor.setCompletionSource(null);
      this.clearLive();
      this.host.say(TC.ended, 'error');
      return;
    }
    this.rpc.receive(text);
  }

  private openDocuments(cpp: string): void {
    if (!this.rpc) return;
    const tabs = new Map<string, string>();
    this.synced.clear();
    this.includesOf.clear();
    for (const f of this.files) {
      const doc = this.host.editor.doc(f);
      const text = doc?.toString() ?? '';
      if (doc) this.synced.set(f, doc);
      this.includesOf.set(f, includeLines(text));
      tabs.set(this.abs(f), text);
    }
    this.map = new InoMap(parseGenerated(cpp), tabs);
    this.includes = this.currentIncludes();
    this.early = null;
    this.openDoc(fileUri(this.cppPath), 'cpp', this.map.text);
    for (const f of this.files) if (!this.isIno(f)) this.openDoc(this.tabUri(f), /\.c$/i.test(f) ? 'c' : 'cpp', tabs.get(this.abs(f)) ?? '');
  }

  private openDoc(uri: string, languageId: string, text: string): void {
    if (this.versions.has(uri)) {
      this.changeDoc(uri, [{ text }]);
      return;
    }
    this.versions.set(uri, 1);
    this.reported.delete(uri);
    this.rpc!.notify('textDocument/didOpen', { textDocument: { uri, languageId, version: 1, text } });
  }

  /** Tells the server of a change without asking it to check the document (the server's
   * own extension of the message); the check follows once typing pauses. Until the
   * document's first report the server checks as it likes: a change soon after the
   * opening would otherwise hold back the opening's diagnostics. */
  private changeDoc(uri: string, contentChanges: (ContentChange | { text: string })[]): void {
    const version = (this.versions.get(uri) ?? 0) + 1;
    this.versions.set(uri, version);
    if (!this.reported.has(uri)) {
      this.rpc!.notify('textDocument/didChange', { textDocument: { uri, version }, contentChanges });
      return;
    }
    this.rpc!.notify('textDocument/didChange', { textDocument: { uri, version }, contentChanges, wantDiagnostics: false });
    this.pace.edited(uri);
  }

  /** Asks the server to check a document as it is now: a change of nothing that wants diagnostics. */
  private askCheck(uri: string): void {
    if (!this.rpc || !this.versions.has(uri)) return;
    const version = this.versions.get(uri)! + 1;
    this.versions.set(uri, version);
    this.rpc.notify('textDocument/didChange', { textDocument: { uri, version }, contentChanges: [], wantDiagnostics: true });
  }

  private currentIncludes(): string {
    return this.files.map((f) => this.includesOf.get(f) ?? '').join('\n');
  }

  /** A tab's text changed (typing, undo, a rename or a format). The server is told the
   * changed ranges only: a letter typed in a long sketch is a small message and not the
   * whole file again. `update` is the editor's transaction when it made the change. */
  edited(pagePath: string, doc?: Text, update?: { before: Text; changes: ChangeSet }): void {
    if (!this.rpc || !this.map || !this.files.includes(pagePath)) return;
    const now = doc ?? this.host.editor.doc(pagePath);
    const was = this.synced.get(pagePath);
    if (!now || now === was) return;
    this.synced.set(pagePath, now);
    this.early = null;
    const edits = was ? (update && update.before === was ? editsOf(was, update.changes) : diffOf(was, now)) : null;
    if (this.isIno(pagePath)) {
      const abs = this.abs(pagePath);
      const changes: ContentChange[] = [];
      let whole = !edits || !this.ranged;
      if (edits) {
        for (const e of edits) {
          const c = this.map.edit(abs, e.from, e.to, e.text);
          if (c) changes.push(...c);
          else whole = true;
        }
      } else {
        // A tab the map was not told of: from its whole text (the next database step places it).
        this.map = new InoMap(this.map.generated, new Map([...this.tabTexts(), [abs, now.toString()]]));
      }
      this.changeDoc(fileUri(this.cppPath), whole ? [{ text: this.map.text }] : changes);
    } else {
      const uri = this.tabUri(pagePath);
      const ranged = edits && this.ranged && this.versions.has(uri);
      // A tab added since the server started is opened with its first change.
      if (ranged) this.changeDoc(uri, edits.map((e) => ({ range: { start: e.from, end: e.to }, text: e.text })));
      else this.openDoc(uri, /\.c$/i.test(pagePath) ? 'c' : 'cpp', now.toString());
    }
    if (!edits || edits.some((e) => e.hash)) {
      this.includesOf.set(pagePath, includeLines(now));
      const includes = this.currentIncludes();
      if (includes !== this.includes) {
        this.includes = includes;
        this.scheduleDatabase();
      }
    }
  }

  /** The .ino tabs' texts as the map keeps them, by absolute path. */
  private tabTexts(): [string, string][] {
    const out: [string, string][] = [];
    for (const f of this.files) {
      const text = this.isIno(f) ? this.map?.tabText(this.abs(f)) : null;
      if (text !== null && text !== undefined) out.push([this.abs(f), text]);
    }
    return out;
  }

  /** Runs the database step again soon: a new include or tab gets its flags and prototypes. */
  private scheduleDatabase(): void {
    window.clearTimeout(this.dbTimer);
    this.dbTimer = window.setTimeout(() => void this.rerunDatabase(), DB_DELAY_MS);
  }

  private async rerunDatabase(): Promise<void> {
    const generation = this.generation;
    const r = await this.host.bridge.call('lspDb', { sketch: this.sketchAbs, fqbn: this.fqbn });
    if (generation !== this.generation || !r.ok || !this.rpc) return;
    // The tool read the files as saved; the tabs' texts are put in place of its copies.
    this.openDocuments(String(r.cpp ?? ''));
  }

  // ---- Diagnostics --------------------------------------------------------------

  private notified(method: string, params: unknown): void {
    if (method !== 'textDocument/publishDiagnostics') return;
    this.published++;
    const p = params as { uri: string; diagnostics: LspDiagnostic[] };
    this.pace.reported(p.uri);
    this.reported.add(p.uri);
    const byFile = new Map<string, Diagnostic[]>();
    const add = (file: string, range: Range, d: LspDiagnostic) => {
      const list = byFile.get(file) ?? [];
      list.push({ file, line: range.start.line + 1, col: range.start.character + 1, severity: SEVERITY[d.severity ?? 1] ?? 'error', message: d.message });
      byFile.set(file, list);
    };
    const path = uriPath(p.uri);
    if (path === this.cppPath && this.map) {
      for (const f of this.files) if (this.isIno(f)) byFile.set(f, []);
      for (const d of p.diagnostics) {
        const at = this.map.rangeFromCpp(d.range);
        const page = at && this.pageOf(at.path);
        if (page) add(page, at!.range, d);
      }
    } else {
      const page = this.files.find((f) => !this.isIno(f) && this.tabUri(f) === p.uri);
      if (!page) return;
      byFile.set(page, []);
      for (const d of p.diagnostics) add(page, d.range, d);
    }
    for (const [file, list] of byFile) {
      this.live.set(file, list);
      // A compile's diagnostics win while the text is the one it compiled.
      if (!this.host.compileShown()) this.host.editor.setDiagnostics(file, list);
    }
  }

  /** Live diagnostics by severity, for the page's state. */
  counts(): Record<string, number> {
    const out: Record<string, number> = { error: 0, warning: 0, note: 0 };
    for (const list of this.live.values()) for (const d of list) out[d.severity] = (out[d.severity] ?? 0) + 1;
    return out;
  }

  /** Shows the live diagnostics again (after a compile's stopped standing for the text). */
  showLive(): void {
    for (const [file, list] of this.live) this.host.editor.setDiagnostics(file, list);
  }

  // ---- Requests at a position ---------------------------------------------------------

  /** The document and server position for a place of the shown tab. */
  private where(pagePath: string, doc: Text, pos: number): { uri: string; position: Position } | null {
    if (!this.map || !this.files.includes(pagePath)) return null;
    const p = posAt(doc, pos);
    if (!this.isIno(pagePath)) return { uri: this.tabUri(pagePath), position: p };
    const at = this.map.toCpp(this.abs(pagePath), p);
    return at ? { uri: fileUri(this.cppPath), position: at } : null;
  }

  /** A server location as a tab and range, or the outside file's path. */
  private place(loc: Location): { page: string; range: Range } | { outside: string; line: number } {
    const path = uriPath(loc.uri);
    if (path === this.cppPath && this.map) {
      const at = this.map.rangeFromCpp(loc.range);
      const page = at && this.pageOf(at.path);
      if (page) return { page, range: at!.range };
      return { outside: path, line: loc.range.start.line + 1 };
    }
    const copy = `${this.buildDir}/sketch/`;
    const name = path.startsWith(copy) ? path.slice(copy.length) : null;
    const page = name !== null ? this.files.find((f) => basenameOf(f) === name) : this.pageOf(path);
    if (page) return { page, range: loc.range };
    return { outside: path, line: loc.range.start.line + 1 };
  }

  /** Asks for the completion the editor is about to want, as the key is typed: the
   * editor waits a moment after typing before it asks, and the answer is on its way by
   * then. Only where the editor asks: after ".", "->" or "::", and in a name when it has
   * no list it may filter (none open, or the server's was cut short). */
  private askEarly(page: string, state: EditorState, before: EditorState): void {
    const sel = state.selection;
    if (sel.ranges.length !== 1 || !sel.main.empty || !this.rpc) return;
    const pos = sel.main.head;
    const line = state.doc.lineAt(pos);
    const typed = line.text.slice(Math.max(0, pos - line.from - 64), pos - line.from);
    const member = /(\.|->|::)$/.test(typed);
    const inName = /(^|[^\w])[A-Za-z_]\w*$/.test(typed);
    if (!member && !(inName && (completionStatus(before) === null || this.incomplete))) return;
    const at = this.where(page, state.doc, pos);
    if (!at) return;
    this.early = { doc: state.doc, pos, answer: this.askCompletion(at) };
  }

  private askCompletion(at: { uri: string; position: Position }): Promise<unknown> {
    const t0 = performance.now();
    const answer = this.rpc!.request('textDocument/completion', { textDocument: { uri: at.uri }, position: at.position });
    answer.then(() => (this.answerMs = performance.now() - t0), () => {});
    return answer;
  }

  private async complete(ctx: CompletionContext): Promise<CompletionResult | null> {
    const page = this.host.editor.current;
    if (!page || !this.rpc) return null;
    const word = ctx.matchBefore(/[A-Za-z_]\w*/);
    const before = ctx.state.doc.sliceString(Math.max(0, ctx.pos - 2), ctx.pos);
    const member = /\.$|->$|::$/.test(before);
    const early = this.early;
    this.early = null;
    if (!word && !member && !ctx.explicit) return null;
    const at = this.where(page, ctx.state.doc, ctx.pos);
    if (!at) return null;
    let result: { items?: CompletionItem[]; isIncomplete?: boolean } | CompletionItem[] | null;
    try {
      result = (early && early.doc === ctx.state.doc && early.pos === ctx.pos
        ? await early.answer
        : await this.askCompletion(at)) as typeof result;
    } catch {
      return null;
    }
    if (ctx.aborted) return null;
    const items = Array.isArray(result) ? result : (result?.items ?? []);
    this.incomplete = !Array.isArray(result) && result?.isIncomplete === true;
    return {
      from: word ? word.from : ctx.pos,
      options: items.map((it, i) => ({
        label: (it.filterText ?? it.label).trim(),
        displayLabel: it.label.replace(/^[\s•]+/, ''),
        detail: it.detail,
        type: KIND[it.kind ?? 0],
        apply: it.textEdit?.newText ?? it.insertText ?? it.label.trim(),
        // The server's order, for names that match the typed text equally well.
        boost: Math.max(-99, 99 - i),
      })),
      // A list cut short is asked for again as letters are typed; a whole one is filtered.
      validFor: this.incomplete ? undefined : /^\w*$/,
    };
  }

  private async hover(page: string, doc: Text, pos: number): Promise<string | null> {
    const at = this.where(page, doc, pos);
    if (!at || !this.rpc) return null;
    try {
      const r = await this.rpc.request<{ contents?: { value?: string } | string } | null>('textDocument/hover', {
        textDocument: { uri: at.uri }, position: at.position,
      });
      const c = r?.contents;
      const text = typeof c === 'string' ? c : c?.value;
      return text ? text.trim() : null;
    } catch {
      return null;
    }
  }

  private async signature(view: EditorView): Promise<void> {
    const page = this.host.editor.current;
    const pos = view.state.selection.main.head;
    const at = page ? this.where(page, view.state.doc, pos) : null;
    if (!at || !this.rpc) return;
    try {
      const r = await this.rpc.request<{ signatures?: { label: string }[]; activeSignature?: number } | null>(
        'textDocument/signatureHelp', { textDocument: { uri: at.uri }, position: at.position });
      const sig = r?.signatures?.[r.activeSignature ?? 0];
      view.dispatch({ effects: setSignature.of(sig ? { pos, text: sig.label } : null) });
    } catch {
      /* no signature */
    }
  }

  /** Go to definition of the name at `pos` of the shown tab. */
  async definition(view: EditorView, pos = view.state.selection.main.head): Promise<boolean> {
    const page = this.host.editor.current;
    const at = page ? this.where(page, view.state.doc, pos) : null;
    if (!at || !this.rpc) return false;
    let r: Location | Location[] | null;
    try {
      r = await this.rpc.request('textDocument/definition', { textDocument: { uri: at.uri }, position: at.position });
    } catch {
      r = null;
    }
    await this.land(Array.isArray(r) ? r[0] : r);
    return true;
  }

  /** Goes where a definition lies: a tab of the sketch, or a core or library file. */
  private async land(loc: Location | null | undefined): Promise<void> {
    if (!loc) {
      this.host.say(TC.noDefinition);
      return;
    }
    const place = this.place(loc);
    if ('page' in place) this.host.jump(place.page, place.range.start.line + 1, place.range.start.character + 1);
    else if (place.outside === this.header.path) this.header.goto(place.line, loc.range.start.character + 1);
    else await this.openOutside(place.outside, place.line, loc.range.start.character + 1);
  }

  /** Go to definition from inside the header view: the server is given the shown file as
   * it is (read-only, so it never changes) and asked there. */
  async definitionInHeader(path: string, doc: Text, pos: number): Promise<void> {
    if (!this.rpc || !this.on) return;
    this.giveHeader(path, doc.toString());
    let r: Location | Location[] | null;
    try {
      r = await this.rpc.request('textDocument/definition', { textDocument: { uri: fileUri(path) }, position: posAt(doc, pos) });
    } catch {
      r = null;
    }
    await this.land(Array.isArray(r) ? r[0] : r);
  }

  /** Opens a core or library file in the server, closing the one given before. */
  private giveHeader(path: string, text: string): void {
    const uri = fileUri(path);
    if (!this.rpc || this.headerUri === uri) return;
    if (this.headerUri) {
      this.rpc.notify('textDocument/didClose', { textDocument: { uri: this.headerUri } });
      this.versions.delete(this.headerUri);
      this.pace.forget(this.headerUri);
      this.reported.delete(this.headerUri);
    }
    this.headerUri = uri;
    this.openDoc(uri, /\.c$/i.test(path) ? 'c' : 'cpp', text);
  }

  /** Opens a core or library file read-only; the bridge reads only files under the
   * sketch's include folders. */
  private async openOutside(path: string, line: number, col = 1): Promise<void> {
    const r = await this.host.bridge.call('lspHeader', { sketch: this.sketchAbs, fqbn: this.fqbn, path });
    if (r.ok !== true || typeof r.text !== 'string') {
      this.host.say(TC.definitionOutside(path, line));
      this.host.say(TC.headerRefused(errorText(r)), 'error');
      return;
    }
    const shown = String(r.path ?? path);
    this.header.open(shown, r.text, line, col);
    // Given to the server now: a definition asked from inside it is answered without a wait.
    if (this.on) this.giveHeader(shown, r.text);
    this.host.say(TC.definitionOutside(shown, line));
  }

  /** Find references (Shift+F12) of the name at the cursor, across the sketch's tabs. */
  async references(view: EditorView): Promise<boolean> {
    const page = this.host.editor.current;
    const pos = view.state.selection.main.head;
    const at = page ? this.where(page, view.state.doc, pos) : null;
    if (!at || !this.rpc) return false;
    let r: Location[] | null;
    try {
      r = await this.rpc.request('textDocument/references', {
        textDocument: { uri: at.uri }, position: at.position, context: { includeDeclaration: true },
      });
    } catch {
      r = null;
    }
    const places: RefPlace[] = [];
    for (const loc of r ?? []) {
      // The tool's prototypes are not the user's text: their place would repeat the function's.
      if (uriPath(loc.uri) === this.cppPath && this.map?.isPrototypeLine(loc.range.start.line)) continue;
      const p = this.place(loc);
      if ('page' in p) places.push(p);
    }
    const rows = referenceRows(places, this.files, (f, line) => {
      const doc = this.host.editor.doc(f);
      return doc && line < doc.lines ? doc.line(line + 1).text : '';
    });
    if (!rows.length) {
      this.host.say(TC.noReferences);
      return true;
    }
    const summary = TC.references(rows.length, new Set(rows.map((x) => x.page)).size);
    this.host.say(summary);
    view.dispatch({
      effects: setRefs.of({
        pos, rows, summary,
        pick: (row) => {
          view.dispatch({ effects: setRefs.of(null) });
          this.host.jump(row.page, row.line, row.col);
        },
      }),
    });
    return true;
  }

  /** Applies a server's edits to the sketch's tabs; returns the places and files changed. */
  private applyEdits(byUri: Record<string, TextEdit[]>): { edits: number; files: number } {
    const perPage = new Map<string, TextEdit[]>();
    for (const [uri, edits] of Object.entries(byUri)) {
      for (const e of edits) {
        // The prototypes are the tool's: they follow their functions at the next database step.
        if (uriPath(uri) === this.cppPath && this.map?.isPrototypeLine(e.range.start.line)) continue;
        const place = this.place({ uri, range: e.range });
        if (!('page' in place)) continue;
        perPage.set(place.page, [...(perPage.get(place.page) ?? []), { range: place.range, newText: e.newText }]);
      }
    }
    let count = 0;
    for (const [page, edits] of perPage) {
      const doc = this.host.editor.doc(page);
      if (!doc) continue;
      const changes = edits.map((e) => ({ from: offsetOf(doc, e.range.start), to: offsetOf(doc, e.range.end), insert: e.newText }));
      changes.sort((a, b) => a.from - b.from);
      this.host.editor.change(page, changes);
      this.edited(page);
      count += changes.length;
    }
    return { edits: count, files: perPage.size };
  }

  /** Rename (F2) of the name at the cursor across the sketch's tabs. */
  async rename(view: EditorView): Promise<boolean> {
    const page = this.host.editor.current;
    const pos = view.state.selection.main.head;
    const at = page ? this.where(page, view.state.doc, pos) : null;
    if (!at || !this.rpc) return false;
    const word = view.state.wordAt(pos);
    if (!word) {
      this.host.say(TC.renameNothing);
      return true;
    }
    const name = view.state.doc.sliceString(word.from, word.to);
    const newName = window.prompt(TC.renamePrompt(name), name);
    if (!newName || newName === name) return true;
    try {
      const r = await this.rpc.request<{ changes?: Record<string, TextEdit[]> } | null>('textDocument/rename', {
        textDocument: { uri: at.uri }, position: at.position, newName,
      });
      if (!r?.changes) {
        this.host.say(TC.renameNothing);
        return true;
      }
      const done = this.applyEdits(r.changes);
      this.host.say(TC.renamed(done.edits, done.files));
    } catch (e) {
      this.host.say(String((e as { message?: string }).message ?? e), 'error');
    }
    return true;
  }

  /** Formats the shown tab (clang-format through the server); false without a server. */
  async format(): Promise<boolean> {
    const page = this.host.editor.current;
    if (!page || !this.rpc || !this.map) {
      this.host.say(TC.formatUnavailable);
      return false;
    }
    const uri = this.isIno(page) ? fileUri(this.cppPath) : this.tabUri(page);
    let edits: TextEdit[] | null = null;
    try {
      edits = await this.rpc.request('textDocument/formatting', {
        textDocument: { uri }, options: { tabSize: 2, insertSpaces: true },
      });
    } catch {
      edits = null;
    }
    // Only the edits inside this tab's own lines: the generated file's added lines stay.
    const own = (edits ?? []).filter((e) => {
      const place = this.place({ uri, range: e.range });
      if (!('page' in place) || place.page !== page) return false;
      const back = this.isIno(page) ? this.map!.rangeToCpp(this.abs(page), place.range) : place.range;
      return !!back && back.start.line === e.range.start.line && back.end.line === e.range.end.line
        && back.start.character === e.range.start.character && back.end.character === e.range.end.character;
    });
    this.applyEdits({ [uri]: own });
    this.host.say(TC.formatted);
    return true;
  }

  // ---- Editor extension -------------------------------------------------------

  private extension(): Extension {
    return [
      signatureField,
      refsField,
      Prec.high(keymap.of([
        { key: 'Shift-F12', run: (v) => (this.on ? (void this.references(v), true) : false) },
        { key: 'F12', run: (v) => (this.on ? (void this.definition(v), true) : false) },
        { key: 'Escape', run: (v) => (v.state.field(refsField) ? (v.dispatch({ effects: setRefs.of(null) }), true) : false) },
        { key: 'F2', run: (v) => (this.on ? (void this.rename(v), true) : false) },
        { key: 'Mod-t', run: () => (void this.format(), true), preventDefault: true },
        { key: 'Escape', run: (v) => (v.state.field(signatureField) ? (v.dispatch({ effects: setSignature.of(null) }), true) : false) },
      ])),
      EditorView.domEventHandlers({
        mousedown: (e, view) => {
          if (!(e.ctrlKey || e.metaKey) || !this.on) return false;
          const pos = view.posAtCoords({ x: e.clientX, y: e.clientY });
          if (pos === null) return false;
          e.preventDefault();
          void this.definition(view, pos);
          return true;
        },
      }),
      hoverTooltip(async (view, pos) => {
        const page = this.host.editor.current;
        if (!this.on || !page) return null;
        const text = await this.hover(page, view.state.doc, pos);
        if (!text) return null;
        return {
          pos,
          create: () => {
            const dom = document.createElement('div');
            dom.className = 'cm-code-hover';
            dom.setAttribute('role', 'tooltip');
            dom.setAttribute('aria-label', TC.hoverLabel);
            dom.textContent = text;
            return { dom };
          },
        };
      }, { hoverTime: 400 }),
      EditorView.updateListener.of((u) => {
        if (!u.docChanged) return;
        const page = this.host.editor.current;
        if (page) this.edited(page, u.state.doc, { before: u.startState.doc, changes: u.changes });
        if (!this.on) return;
        if (page && u.transactions.some((tr) => tr.isUserEvent('input.type'))) this.askEarly(page, u.state, u.startState);
        // Signature help while typing arguments: after "(" or ",", gone after ")".
        let typed = '';
        u.changes.iterChanges((_a, _b, _c, _d, inserted) => (typed += inserted.toString()));
        if (/[(,]$/.test(typed)) void this.signature(u.view);
        else if (/\)$/.test(typed) && u.state.field(signatureField)) u.view.dispatch({ effects: setSignature.of(null) });
      }),
      EditorView.baseTheme({
        '.cm-code-hover, .cm-code-signature': {
          padding: '4px 8px', maxWidth: '640px', whiteSpace: 'pre-wrap', fontFamily: 'var(--mono)', fontSize: '12px',
        },
        '.cm-code-refs': { display: 'flex', flexDirection: 'column', padding: '4px', maxHeight: '240px', overflow: 'auto', fontSize: '12px' },
        '.cm-code-refs button': {
          textAlign: 'left', fontFamily: 'var(--mono)', fontSize: '12px', background: 'none', border: 'none', padding: '2px 6px',
          cursor: 'pointer', whiteSpace: 'pre', color: 'inherit',
        },
        '.cm-code-refs button:hover, .cm-code-refs button:focus': { textDecoration: 'underline' },
      }),
    ];
  }
}

let active: CodeHelp | null = null;

/** Makes `help` the one the editor's format command uses. */
export function useForFormat(help: CodeHelp): void {
  active = help;
}

/** Whether a code helper is attached to the editor (it then tells the outcome of a format itself). */
export function codeHelpActive(): boolean {
  return active !== null;
}

/** Formats the shown tab (the editor's Ctrl+T and the 편집 menu's "자동 서식"). */
export function formatDocument(): Promise<boolean> {
  return active ? active.format() : Promise.resolve(false);
}

interface CompletionItem {
  label: string;
  kind?: number;
  detail?: string;
  sortText?: string;
  filterText?: string;
  insertText?: string;
  textEdit?: { newText: string };
}

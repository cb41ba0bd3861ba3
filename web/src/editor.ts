// The code editor: one CodeMirror view whose state is swapped per file, so every file
// keeps its own undo history, selection and scroll position.
import { EditorState, StateEffect, StateField, Text, RangeSet, RangeSetBuilder, type Extension } from '@codemirror/state';
import {
  EditorView, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter, drawSelection, dropCursor,
  highlightSpecialChars, rectangularSelection, crosshairCursor, Decoration, type DecorationSet, gutter, GutterMarker,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import {
  bracketMatching, indentOnInput, syntaxHighlighting, HighlightStyle, foldGutter, foldKeymap, syntaxTree, indentUnit,
} from '@codemirror/language';
import { search, searchKeymap, highlightSelectionMatches } from '@codemirror/search';
import {
  autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap, type CompletionContext,
  type CompletionResult, type CompletionSource,
} from '@codemirror/autocomplete';
import { cpp } from '@codemirror/lang-cpp';
import { tags as t } from '@lezer/highlight';
import type { Diagnostic } from './diagnostics';
import { WORDS, wordsIn } from './completions';
import { T } from './texts';

// Colours come from CSS variables, so the light and dark schemes are the page's
// stylesheet's business and switching needs no reconfiguration.
const highlight = HighlightStyle.define([
  { tag: [t.keyword, t.controlKeyword, t.operatorKeyword, t.modifier], color: 'var(--tok-keyword)' },
  { tag: [t.typeName, t.standard(t.typeName)], color: 'var(--tok-type)' },
  { tag: [t.function(t.variableName), t.function(t.propertyName), t.macroName], color: 'var(--tok-function)' },
  { tag: [t.number, t.bool, t.null, t.atom], color: 'var(--tok-number)' },
  { tag: [t.string, t.character, t.special(t.string)], color: 'var(--tok-string)' },
  { tag: [t.comment, t.lineComment, t.blockComment], color: 'var(--tok-comment)', fontStyle: 'italic' },
  { tag: [t.processingInstruction, t.meta], color: 'var(--tok-meta)' },
  { tag: [t.operator, t.punctuation, t.bracket], color: 'var(--tok-punct)' },
  { tag: t.invalid, color: 'var(--danger)' },
]);

const theme = EditorView.theme({
  '&': { height: '100%', color: 'var(--text)', backgroundColor: 'var(--editor-bg)' },
  '.cm-scroller': { fontFamily: 'var(--mono)', lineHeight: '1.55', fontSize: 'var(--code-size)' },
  '.cm-content': { caretColor: 'var(--accent)', padding: '10px 0' },
  '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--accent)', borderLeftWidth: '2px' },
  '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection': {
    backgroundColor: 'var(--selection) !important',
  },
  '.cm-gutters': { backgroundColor: 'var(--editor-bg)', color: 'var(--text-faint)', border: 'none' },
  '.cm-lineNumbers .cm-gutterElement': { padding: '0 10px 0 14px', minWidth: '3ch' },
  '.cm-activeLine': { backgroundColor: 'var(--active-line)' },
  '.cm-activeLineGutter': { backgroundColor: 'var(--active-line)', color: 'var(--text-soft)' },
  '&.cm-focused .cm-matchingBracket': { backgroundColor: 'var(--bracket)', outline: '1px solid var(--accent-soft)' },
  '.cm-searchMatch': { backgroundColor: 'var(--search-match)' },
  '.cm-searchMatch.cm-searchMatch-selected': { backgroundColor: 'var(--search-current)' },
  '.cm-panels': { backgroundColor: 'var(--panel)', color: 'var(--text)', borderColor: 'var(--line)' },
  '.cm-panel.cm-search, .cm-panel.cm-goto-line': { padding: '6px 10px', fontFamily: 'var(--sans, inherit)', fontSize: '13px' },
  '.cm-panel input.cm-textfield': {
    border: '1px solid var(--line)', borderRadius: '6px', background: 'var(--editor-bg)', color: 'var(--text)',
    padding: '3px 6px', fontSize: '13px',
  },
  '.cm-panel input.cm-textfield:focus': { outline: '2px solid var(--accent-soft)', borderColor: 'var(--accent)' },
  '.cm-panel button.cm-button': {
    backgroundImage: 'none', backgroundColor: 'var(--panel)', color: 'var(--text)', border: '1px solid var(--line)',
    borderRadius: '6px', padding: '3px 10px', fontSize: '12.5px', wordBreak: 'keep-all',
  },
  '.cm-panel button.cm-button:hover': { borderColor: 'var(--accent)' },
  '.cm-panel label': { fontSize: '12.5px', color: 'var(--text-soft)', wordBreak: 'keep-all', whiteSpace: 'nowrap' },
  '.cm-panel.cm-search [name=close]': { color: 'var(--text-soft)', fontSize: '18px' },
  '.cm-tooltip': { backgroundColor: 'var(--popup)', border: '1px solid var(--line)', borderRadius: '8px' },
  '.cm-tooltip-autocomplete > ul > li[aria-selected]': { backgroundColor: 'var(--accent)', color: 'var(--on-accent)' },
  '.cm-foldGutter .cm-gutterElement': { color: 'var(--text-faint)', padding: '0 4px' },
  '.cm-diag-error': { textDecoration: 'underline wavy var(--danger)', textUnderlineOffset: '3px' },
  '.cm-diag-warning': { textDecoration: 'underline wavy var(--warning)', textUnderlineOffset: '3px' },
  '.cm-diag-note': { textDecoration: 'underline dotted var(--text-soft)' },
  '.cm-diag-line-error': { backgroundColor: 'var(--danger-bg)' },
  '.cm-diag-line-warning': { backgroundColor: 'var(--warning-bg)' },
  '.cm-diag-gutter': { width: '14px' },
  '.cm-diag-dot': { display: 'inline-block', width: '8px', height: '8px', borderRadius: '50%', marginTop: '0.55em' },
  '.cm-diag-dot-error': { backgroundColor: 'var(--danger)' },
  '.cm-diag-dot-warning': { backgroundColor: 'var(--warning)' },
  '.cm-diag-dot-note': { backgroundColor: 'var(--text-faint)' },
});

/** The diagnostics shown in one file, line and column counted from 1. */
export const setDiagnostics = StateEffect.define<Diagnostic[]>();

class DotMarker extends GutterMarker {
  constructor(readonly severity: string, readonly message: string) {
    super();
  }
  override eq(o: DotMarker) {
    return o.severity === this.severity && o.message === this.message;
  }
  override toDOM() {
    const s = document.createElement('span');
    s.className = `cm-diag-dot cm-diag-dot-${this.severity}`;
    s.title = this.message;
    return s;
  }
}

const RANK: Record<string, number> = { error: 0, warning: 1, note: 2 };

interface Marks {
  deco: DecorationSet;
  /** The gutter's dots, one for the worst error or warning of a line, moved along with edits. */
  dots: RangeSet<GutterMarker>;
}

function buildMarks(doc: Text, list: readonly Diagnostic[]): Marks {
  const ranges: { from: number; to: number; deco: Decoration }[] = [];
  const worst = new Map<number, Diagnostic>();
  for (const d of list) {
    if (d.line < 1 || d.line > doc.lines) continue;
    const line = doc.line(d.line);
    const from = Math.min(line.from + Math.max(0, d.col - 1), line.to);
    // Underline the word at the column, or the whole line when the column is at its end.
    const word = /^[\w$]+|^./.exec(doc.sliceString(from, line.to));
    const to = word && from < line.to ? from + word[0].length : line.to;
    const start = from < to ? from : line.from;
    if (start < to) {
      ranges.push({
        from: start, to,
        deco: Decoration.mark({ class: `cm-diag-${d.severity}`, attributes: { title: d.message } }),
      });
    }
    const w = worst.get(line.from);
    if (!w || RANK[d.severity]! < RANK[w.severity]!) worst.set(line.from, d);
  }
  const dots = [];
  for (const [from, d] of worst) {
    if (d.severity === 'note') continue;
    ranges.push({
      from, to: from,
      deco: Decoration.line({ class: `cm-diag-line-${d.severity}`, attributes: { title: d.message } }),
    });
    dots.push(new DotMarker(d.severity, d.message).range(from));
  }
  ranges.sort((a, b) => a.from - b.from || a.deco.startSide - b.deco.startSide);
  const b = new RangeSetBuilder<Decoration>();
  for (const r of ranges) b.add(r.from, r.to, r.deco);
  return { deco: b.finish(), dots: RangeSet.of(dots, true) };
}

const noMarks: Marks = { deco: Decoration.none, dots: RangeSet.empty };

const diagnosticsField = StateField.define<Marks>({
  create: () => noMarks,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setDiagnostics)) return buildMarks(tr.state.doc, e.value);
    if (!tr.docChanged) return value;
    const deco = value.deco.map(tr.changes);
    const dots = value.dots.map(tr.changes);
    // Unchanged markers keep the same value, so the gutter is not redrawn on every keystroke.
    return deco === value.deco && dots === value.dots ? value : { deco, dots };
  },
  provide: (f) => EditorView.decorations.from(f, (v) => v.deco),
});

// The dots are a set that moves with edits, as the line decorations do: the gutter takes
// them as they are instead of looking every shown line up again on each keystroke.
const diagnosticGutter = gutter({
  class: 'cm-diag-gutter',
  markers: (view) => view.state.field(diagnosticsField).dots,
});

function arduinoCompletions(ctx: CompletionContext): CompletionResult | null {
  const word = ctx.matchBefore(/[A-Za-z_][\w.]*/);
  if (!word || (word.from === word.to && !ctx.explicit)) return null;
  const node = syntaxTree(ctx.state).resolveInner(ctx.pos, -1);
  if (/Comment|String|Char/.test(node.name)) return null;
  return {
    from: word.from,
    options: WORDS.map((w) => ({ label: w.label, type: w.type, detail: w.detail, boost: w.type === 'keyword' ? -1 : 0 })),
    validFor: /^[\w.]*$/,
  };
}

/** Text around the cursor searched for the sketch's own names, so a keystroke's cost does not grow with the file. */
const NEARBY = 20000;

function nearbyWords(ctx: CompletionContext): CompletionResult | null {
  const word = ctx.matchBefore(/[A-Za-z_]\w*/);
  if (!word || (word.from === word.to && !ctx.explicit)) return null;
  const from = Math.max(0, ctx.pos - NEARBY);
  const text = ctx.state.doc.sliceString(from, Math.min(ctx.state.doc.length, ctx.pos + NEARBY));
  const known = new Set(WORDS.map((w) => w.label));
  const options = wordsIn(text, ctx.pos - from).filter((w) => !known.has(w)).map((label) => ({ label, type: 'variable' }));
  return { from: word.from, options, validFor: /^\w*$/ };
}

export interface EditorEvents {
  /** The text of the shown file changed. */
  changed(path: string): void;
  /** Save asked from the editor's own keys. */
  save(): void;
}

interface FileDoc {
  state: EditorState;
  saved: Text;
}

export class Editor {
  readonly view: EditorView;
  private docs = new Map<string, FileDoc>();
  private shown: string | null = null;
  private extensions: Extension[];
  /** Completion from the language server while it runs; the word lists otherwise. */
  private smartCompletion: CompletionSource | null = null;

  constructor(parent: HTMLElement, private events: EditorEvents, label: string) {
    this.extensions = [
      lineNumbers(),
      diagnosticGutter,
      foldGutter({ openText: '▾', closedText: '▸' }),
      highlightActiveLineGutter(),
      highlightSpecialChars(),
      history(),
      drawSelection(),
      dropCursor(),
      EditorState.allowMultipleSelections.of(true),
      indentOnInput(),
      indentUnit.of('  '),
      syntaxHighlighting(highlight),
      bracketMatching(),
      closeBrackets(),
      autocompletion({
        override: [
          (c) => (this.smartCompletion ? this.smartCompletion(c) : arduinoCompletions(c)),
          (c) => (this.smartCompletion ? null : nearbyWords(c)),
        ],
        icons: false,
        // The language server answers in milliseconds; the default pause would be most of the wait.
        activateOnTypingDelay: 30,
      }),
      rectangularSelection(),
      crosshairCursor(),
      highlightActiveLine(),
      highlightSelectionMatches(),
      search({ top: true }),
      EditorState.phrases.of(T.searchPhrases),
      keymap.of([
        { key: 'Mod-s', run: () => (this.events.save(), true), preventDefault: true },
        ...closeBracketsKeymap, ...defaultKeymap, ...searchKeymap, ...historyKeymap, ...foldKeymap,
        ...completionKeymap, indentWithTab,
      ]),
      cpp(),
      diagnosticsField,
      theme,
      EditorView.contentAttributes.of({ 'aria-label': label }),
      EditorView.updateListener.of((u) => {
        if (u.docChanged && this.shown) this.events.changed(this.shown);
      }),
    ];
    // The editor lives in a shadow root: there its styles go into constructed style sheets,
    // which the page's policy (styles from the page's own files only) allows, where the
    // <style> elements it would add to the document would be refused.
    const root = parent.attachShadow({ mode: 'open' });
    // The editor is laid out apart from the page: taken out of the flow and filling its
    // host (a positioned box), a keystroke's change inside it does not lay the page's
    // nested flex boxes out again, which cost more per frame than the editor's own work.
    const box = document.createElement('div');
    box.style.position = 'absolute';
    box.style.inset = '0';
    root.append(box);
    this.view = new EditorView({ parent: box, root, state: this.makeState('') });
  }

  /** Adds extensions to the files loaded from now on (before the first file is loaded). */
  extend(ext: Extension): void {
    this.extensions.push(ext);
  }

  /** Completion from another source than the word lists; null goes back to them. */
  setCompletionSource(source: CompletionSource | null): void {
    this.smartCompletion = source;
  }

  /** The file shown now. */
  get current(): string | null {
    return this.shown;
  }

  /** The document of a loaded file. */
  doc(path: string): Text | null {
    return this.stateOf(path)?.doc ?? null;
  }

  /** Replaces ranges of a loaded file (offsets in its present text), as one undoable step. */
  change(path: string, changes: { from: number; to: number; insert: string }[]): void {
    if (path === this.shown) {
      this.view.dispatch({ changes, userEvent: 'input.code' });
    } else {
      const d = this.docs.get(path);
      if (d) d.state = d.state.update({ changes, userEvent: 'input.code' }).state;
      this.events.changed(path);
    }
  }

  private makeState(text: string): EditorState {
    return EditorState.create({ doc: text, extensions: this.extensions });
  }

  /** Loads a file: `saved` is its text on disk, `draft` an unsaved text to show instead. */
  load(path: string, saved: string, draft?: string): void {
    const savedText = Text.of(saved.split(/\r\n?|\n/));
    const state = this.makeState(draft ?? saved);
    this.docs.set(path, { state, saved: savedText });
    if (this.shown === path) this.view.setState(state);
  }

  has(path: string): boolean {
    return this.docs.has(path);
  }

  /** Shows a loaded file, keeping the state of the one shown before. */
  show(path: string | null): void {
    if (path === this.shown) return;
    this.stash();
    this.shown = path;
    const doc = path ? this.docs.get(path) : undefined;
    this.view.setState(doc ? doc.state : this.makeState(''));
    this.view.contentDOM.setAttribute('aria-readonly', String(!doc));
  }

  private stash(): void {
    if (this.shown && this.docs.has(this.shown)) this.docs.get(this.shown)!.state = this.view.state;
  }

  private stateOf(path: string): EditorState | null {
    if (path === this.shown) return this.view.state;
    return this.docs.get(path)?.state ?? null;
  }

  text(path: string): string | null {
    return this.stateOf(path)?.doc.toString() ?? null;
  }

  isDirty(path: string): boolean {
    const s = this.stateOf(path);
    const saved = this.docs.get(path)?.saved;
    if (!s || !saved) return false;
    return s.doc.length !== saved.length || !s.doc.eq(saved);
  }

  markSaved(path: string, text: string): void {
    const d = this.docs.get(path);
    if (d) d.saved = Text.of(text.split(/\r\n?|\n/));
  }

  /** Forgets every file. */
  clear(): void {
    this.docs.clear();
    this.shown = null;
    this.view.setState(this.makeState(''));
  }

  /** Shows these diagnostics in `path` (an empty list clears them). */
  setDiagnostics(path: string, list: Diagnostic[]): void {
    const s = this.stateOf(path);
    // The language server sends its list again after every edit, mostly the same marks in
    // the same places: then no transaction, so nothing is redrawn for it.
    if (s && RangeSet.eq([s.field(diagnosticsField).deco], [buildMarks(s.doc, list).deco])) return;
    if (path === this.shown) {
      this.view.dispatch({ effects: setDiagnostics.of(list) });
    } else {
      const d = this.docs.get(path);
      if (d) d.state = d.state.update({ effects: setDiagnostics.of(list) }).state;
    }
  }

  /** The diagnostics shown in `path` now, with lines moved along with edits. */
  diagnosticLines(path: string): number[] {
    const s = this.stateOf(path);
    if (!s) return [];
    const out: number[] = [];
    s.field(diagnosticsField).deco.between(0, s.doc.length, (from, _to, v) => {
      if (((v.spec as { class?: string }).class ?? '').startsWith('cm-diag-line-')) out.push(s.doc.lineAt(from).number);
    });
    return out;
  }

  /** Puts the cursor at line and column (from 1) of the shown file and scrolls there. */
  goto(line: number, col: number): void {
    const doc = this.view.state.doc;
    const l = doc.line(Math.min(Math.max(1, line), doc.lines));
    const pos = Math.min(l.from + Math.max(0, col - 1), l.to);
    this.view.dispatch({ selection: { anchor: pos }, effects: EditorView.scrollIntoView(pos, { y: 'center' }) });
    this.view.focus();
  }

  focus(): void {
    this.view.focus();
  }
}

// The window's editing keys (its menu's undo, redo, select all, and the hide key) offered
// to the page first: in a code editor they are the editor's own commands, with its
// history and its selection; anywhere else the window does what text fields do.
import { EditorView } from '@codemirror/view';
import { redo, selectAll, undo } from '@codemirror/commands';
import { openSearchPanel } from '@codemirror/search';

/** The element that has the keyboard focus, looked for inside shadow roots too. */
export function deepActiveElement(doc: Document = document): Element | null {
  let el: Element | null = doc.activeElement;
  while (el && el.shadowRoot && el.shadowRoot.activeElement) el = el.shadowRoot.activeElement;
  return el;
}

/** The code editor that has the keyboard focus, if any. */
export function focusedEditor(doc: Document = document): EditorView | null {
  const el = deepActiveElement(doc);
  const box = el?.closest('.cm-editor');
  return box instanceof HTMLElement ? EditorView.findFromDOM(box) : null;
}

const COMMANDS: Record<string, (view: EditorView) => boolean> = {
  undo: (v) => (undo(v), true),
  redo: (v) => (redo(v), true),
  'select-all': selectAll,
  // Replace lives in the search panel, next to the search field.
  replace: (v) => {
    openSearchPanel(v);
    const field = v.dom.querySelector<HTMLInputElement>('.cm-search input[name=replace]');
    field?.focus();
    field?.select();
    return true;
  },
};

/**
 * Runs a window editing command in the focused code editor. True when it was taken there;
 * false leaves it to the window (cut, copy and paste always are: the clipboard events they
 * raise reach the editor's own handlers, which record them in its history).
 */
export function editCommand(command: string, doc: Document = document): boolean {
  const run = COMMANDS[command];
  if (!run) return false;
  const view = focusedEditor(doc);
  return view ? run(view) : false;
}

// A core or library file shown read-only in the editor's place (a definition outside the
// sketch): a bar naming it with a close button, and an editor that takes no edits. It lives
// in the editor's shadow root so its styles follow the page's policy as the editor's do.
// Go to definition (F12, Ctrl+click) works inside it as in the sketch's tabs.
import { EditorState, type Text } from '@codemirror/state';
import { EditorView, keymap, lineNumbers, highlightActiveLine } from '@codemirror/view';
import { defaultHighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { search, searchKeymap } from '@codemirror/search';
import { cpp } from '@codemirror/lang-cpp';
import { TC } from '../texts';

export class HeaderView {
  /** The file shown now; null when closed. */
  path: string | null = null;
  private box: HTMLElement | null = null;
  private view: EditorView | null = null;

  /** `editor` is the sketch's editor, hidden while the file is shown; `definition` goes to
   * the definition of the name at `pos` of the shown file. */
  constructor(
    private editor: EditorView,
    private definition: (path: string, doc: Text, pos: number) => void = () => {},
  ) {}

  /** The view of the shown file (for the window test); null when closed. */
  get shown(): EditorView | null {
    return this.view;
  }

  /** Puts the cursor at line and column (from 1) of the shown file. */
  goto(line: number, col = 1): void {
    const view = this.view;
    if (!view) return;
    const l = view.state.doc.line(Math.min(Math.max(1, line), view.state.doc.lines));
    const at = Math.min(l.to, l.from + Math.max(0, col - 1));
    view.dispatch({ selection: { anchor: at }, effects: EditorView.scrollIntoView(at, { y: 'center' }) });
    view.focus();
  }

  /** The text shown now (for the window test). */
  get text(): string {
    return this.view?.state.doc.toString() ?? '';
  }

  /** Whether the shown text takes no edits. */
  get readOnly(): boolean {
    return this.view?.state.readOnly ?? false;
  }

  /** Shows `text` of `path` with the cursor at line and column (from 1). */
  open(path: string, text: string, line: number, col = 1): void {
    this.close();
    const root = this.editor.root;
    const editorBox = this.editor.dom.parentElement;
    if (!(root instanceof ShadowRoot) || !editorBox) return;
    const name = path.slice(path.lastIndexOf('/') + 1);
    const box = document.createElement('div');
    box.className = 'mrv-header-view';
    box.setAttribute('role', 'region');
    box.setAttribute('aria-label', TC.headerLabel(name));
    Object.assign(box.style, { height: '100%', display: 'flex', flexDirection: 'column' });
    const bar = document.createElement('div');
    Object.assign(bar.style, { display: 'flex', alignItems: 'center', gap: '8px', padding: '2px 8px', fontSize: '12px' });
    const title = document.createElement('span');
    title.textContent = TC.headerTitle(name);
    title.title = path;
    Object.assign(title.style, { flex: '1', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' });
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'mrv-header-close';
    close.textContent = TC.headerClose;
    close.setAttribute('aria-label', TC.headerCloseLabel(name));
    close.onclick = () => this.close(true);
    bar.append(title, close);
    const host = document.createElement('div');
    Object.assign(host.style, { flex: '1', minHeight: '0' });
    box.append(bar, host);
    root.append(box);
    const view = new EditorView({
      parent: host,
      root,
      state: EditorState.create({
        doc: text,
        extensions: [
          lineNumbers(),
          highlightActiveLine(),
          EditorState.readOnly.of(true),
          syntaxHighlighting(defaultHighlightStyle),
          search({ top: true }),
          keymap.of([
            { key: 'Escape', run: () => (this.close(true), true) },
            { key: 'F12', run: (v) => (this.definition(path, v.state.doc, v.state.selection.main.head), true) },
            ...searchKeymap,
          ]),
          EditorView.domEventHandlers({
            mousedown: (e, v) => {
              if (!(e.ctrlKey || e.metaKey)) return false;
              const pos = v.posAtCoords({ x: e.clientX, y: e.clientY });
              if (pos === null) return false;
              e.preventDefault();
              this.definition(path, v.state.doc, pos);
              return true;
            },
          }),
          cpp(),
          EditorView.contentAttributes.of({ 'aria-label': TC.headerLabel(name), 'aria-readonly': 'true' }),
          EditorView.theme({ '&': { height: '100%' }, '.cm-scroller': { overflow: 'auto' } }),
        ],
      }),
    });
    editorBox.style.display = 'none';
    this.box = box;
    this.view = view;
    this.path = path;
    this.goto(line, col);
  }

  /** Goes back to the sketch's editor; `focus` puts the cursor back there. */
  close(focus = false): void {
    if (!this.box) return;
    this.view?.destroy();
    this.box.remove();
    this.box = null;
    this.view = null;
    this.path = null;
    const editorBox = this.editor.dom.parentElement;
    if (editorBox) editorBox.style.display = '';
    if (focus) this.editor.focus();
  }
}

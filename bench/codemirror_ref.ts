// The reference page for the workshop benchmark: a bare CodeMirror editor (the same
// library the workshop uses, with a common plain set-up and C++ highlighting) showing the
// same 5,000-line sketch, and the same first-key mark the workshop sets.
import { EditorState } from '@codemirror/state';
import { EditorView, keymap, lineNumbers, highlightActiveLine, drawSelection } from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { syntaxHighlighting, defaultHighlightStyle } from '@codemirror/language';
import { cpp } from '@codemirror/lang-cpp';

const firstKey = (e: KeyboardEvent) => {
  if (!e.composedPath().some((n) => n instanceof Element && n.classList.contains('cm-editor'))) return;
  document.removeEventListener('keydown', firstKey, true);
  requestAnimationFrame(() => setTimeout(() => performance.mark('mrv-key-shown'), 0));
};
document.addEventListener('keydown', firstKey, true);

// "?small" shows the 5-line sketch instead (the memory benchmark's reference).
const text = await (await fetch(location.search === '?small' ? 'small.ino' : 'big.ino')).text();
const view = new EditorView({
  parent: document.body,
  state: EditorState.create({
    doc: text,
    selection: { anchor: 0 },
    extensions: [
      lineNumbers(), highlightActiveLine(), drawSelection(), history(), cpp(),
      syntaxHighlighting(defaultHighlightStyle), keymap.of([...defaultKeymap, ...historyKeymap]),
      EditorView.theme({ '&': { height: '100vh' }, '.cm-scroller': { fontFamily: 'monospace' } }),
    ],
  }),
});
view.focus();
(window as unknown as { refView: EditorView }).refView = view;

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EditorState, EditorSelection, type TransactionSpec } from '@codemirror/state';
import { diffOf, editsOf } from '../src/code/codehelp';

type Pos = { line: number; character: number };

/** Applies tab edits one after another, as the server applies a didChange's ranges. */
function apply(text: string, edits: { from: Pos; to: Pos; text: string }[]): string {
  const offset = (t: string, p: Pos) => {
    let at = 0;
    for (let l = 0; l < p.line; l++) at = t.indexOf('\n', at) + 1;
    return at + p.character;
  };
  for (const e of edits) text = text.slice(0, offset(text, e.from)) + e.text + text.slice(offset(text, e.to));
  return text;
}

const START = '// 한국어\n#include <Wire.h>\nvoid setup() {\n  Serial.begin(9600);\n}\n';

test('an editor transaction becomes tab edits that rebuild its text, in an order the server can apply', () => {
  const state = EditorState.create({ doc: START, extensions: EditorState.allowMultipleSelections.of(true) });
  const line = (n: number) => state.doc.line(n);
  const cases: [string, TransactionSpec, boolean][] = [
    ['a letter typed', { changes: { from: line(3).to, insert: 'x' } }, false],
    ['a line removed', { changes: { from: line(4).from, to: line(5).from } }, false],
    ['three cursors typing at once', {
      changes: [{ from: line(1).to, insert: '!' }, { from: line(3).from, insert: '  ' }, { from: line(4).to, insert: ' // 끝\n' }],
    }, false],
    ['an include renamed', { changes: { from: line(2).from + 10, to: line(2).from + 14, insert: 'SPI' } }, true],
    ['a line joined to the include', { changes: { from: line(2).to, to: line(3).from } }, true],
    ['the whole text replaced', { changes: { from: 0, to: state.doc.length, insert: 'int x;\r\nint y;\n' } }, true],
  ];
  for (const [name, spec, hash] of cases) {
    const tr = state.update(spec);
    const edits = editsOf(state.doc, tr.changes);
    assert.equal(apply(START, edits), tr.newDoc.toString(), name);
    assert.equal(edits.some((e) => e.hash), hash, `${name}: an include may have changed`);
    const diff = diffOf(state.doc, tr.newDoc);
    assert.equal(diff.length, 1, name);
    assert.equal(apply(START, diff), tr.newDoc.toString(), `${name}: as one diff`);
  }
  // A selection moved is no edit.
  assert.deepEqual(editsOf(state.doc, state.update({ selection: EditorSelection.cursor(3) }).changes), []);
});

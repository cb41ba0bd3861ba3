import { test } from 'node:test';
import assert from 'node:assert/strict';
import { referenceRows, type RefPlace } from '../src/code/reflist';

const at = (page: string, line: number, character: number): RefPlace => ({
  page, range: { start: { line, character }, end: { line, character: character + 6 } },
});

const TEXTS: Record<string, string[]> = {
  'Two/Two.ino': ['void setup() {', '  helper(3);', '  helper(4); helper(5);', '}'],
  'Two/b_tab.ino': ['int helper(int x) {', '  return x;', '}'],
  'Two/a.h': ['int helper(int x);'],
};
const lineText = (page: string, line: number) => TEXTS[page]?.[line] ?? '';
const PAGES = ['Two/Two.ino', 'Two/b_tab.ino', 'Two/a.h'];

test('references are listed by tab order, then line and column, each once', () => {
  const cases: { name: string; places: RefPlace[]; pages: string[]; want: string[] }[] = [
    {
      name: 'the server order is not the tabs order',
      places: [at('Two/b_tab.ino', 0, 4), at('Two/Two.ino', 2, 14), at('Two/Two.ino', 1, 2), at('Two/Two.ino', 2, 2)],
      pages: PAGES,
      want: ['Two/Two.ino:2:3 helper(3);', 'Two/Two.ino:3:3 helper(4); helper(5);', 'Two/Two.ino:3:15 helper(4); helper(5);', 'Two/b_tab.ino:1:5 int helper(int x) {'],
    },
    {
      // A prototype's place maps to its function's line, as does the function itself.
      name: 'repeats from the generated file are dropped',
      places: [at('Two/b_tab.ino', 0, 4), at('Two/b_tab.ino', 0, 4), at('Two/Two.ino', 1, 2)],
      pages: PAGES,
      want: ['Two/Two.ino:2:3 helper(3);', 'Two/b_tab.ino:1:5 int helper(int x) {'],
    },
    {
      name: 'a tab the list does not know comes last, by name',
      places: [at('Two/z.h', 0, 0), at('Two/a.h', 0, 4), at('Two/Two.ino', 1, 2)],
      pages: ['Two/Two.ino'],
      want: ['Two/Two.ino:2:3 helper(3);', 'Two/a.h:1:5 int helper(int x);', 'Two/z.h:1:1 '],
    },
    { name: 'nothing', places: [], pages: PAGES, want: [] },
  ];
  for (const c of cases) {
    const got = referenceRows(c.places, c.pages, lineText).map((r) => `${r.page}:${r.line}:${r.col} ${r.text}`);
    assert.deepEqual(got, c.want, c.name);
  }
});

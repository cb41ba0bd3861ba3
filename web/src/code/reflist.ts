// The rows of a references list: places in the sketch's tabs, each once, in the order of
// the tabs and then of lines, with the line's text to tell them apart.

import type { Range } from './inomap';

export interface RefPlace {
  page: string;
  range: Range;
}

export interface RefRow {
  page: string;
  /** Line and column from 1, as the editor's jump takes them. */
  line: number;
  col: number;
  /** The line's text, trimmed. */
  text: string;
}

/** `places` in the tabs' order (`pages`; others after, by name), then by line and column,
 * without repeats. `lineText` gives a tab's line (from 0). */
export function referenceRows(
  places: readonly RefPlace[],
  pages: readonly string[],
  lineText: (page: string, line: number) => string,
): RefRow[] {
  const order = (p: string) => {
    const i = pages.indexOf(p);
    return i === -1 ? pages.length : i;
  };
  const seen = new Set<string>();
  const rows: RefRow[] = [];
  for (const p of places) {
    const line = p.range.start.line + 1;
    const col = p.range.start.character + 1;
    const key = `${p.page}\n${line}\n${col}`;
    if (seen.has(key)) continue;
    seen.add(key);
    rows.push({ page: p.page, line, col, text: lineText(p.page, p.range.start.line).trim() });
  }
  return rows.sort((a, b) => order(a.page) - order(b.page) || (a.page < b.page ? -1 : a.page > b.page ? 1 : 0)
    || a.line - b.line || a.col - b.col);
}

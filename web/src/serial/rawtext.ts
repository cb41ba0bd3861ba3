// What a board sends, made readable: ANSI colour codes become styled pieces, every other
// control character a visible symbol, and the bytes a hex dump (offset, hex, text).

/** A run of text with one style. */
export interface Piece {
  text: string;
  /** Foreground and background colour classes (0-15), or -1 for the default. */
  fg: number;
  bg: number;
  bold: boolean;
}

/** The style of text that follows, as SGR codes change it. */
export interface Style {
  fg: number;
  bg: number;
  bold: boolean;
}

export const PLAIN: Style = { fg: -1, bg: -1, bold: false };

/** The visible symbol of a control character (U+2400 block; DEL as ␡), or the character. */
export function visibleControl(c: number): string {
  if (c === 0x7f) return '\u2421';
  if (c < 0x20) return String.fromCharCode(0x2400 + c);
  return String.fromCharCode(c);
}

function applySgr(params: string, style: Style): Style {
  const s = { ...style };
  const codes = params === '' ? [0] : params.split(';').map((p) => (p === '' ? 0 : Number(p)));
  for (let i = 0; i < codes.length; i++) {
    const n = codes[i]!;
    if (n === 0) Object.assign(s, PLAIN);
    else if (n === 1) s.bold = true;
    else if (n === 22) s.bold = false;
    else if (n >= 30 && n <= 37) s.fg = n - 30;
    else if (n >= 90 && n <= 97) s.fg = n - 90 + 8;
    else if (n === 39) s.fg = -1;
    else if (n >= 40 && n <= 47) s.bg = n - 40;
    else if (n >= 100 && n <= 107) s.bg = n - 100 + 8;
    else if (n === 49) s.bg = -1;
    else if (n === 38 || n === 48) {
      // 256-colour and true-colour forms: skipped with their arguments, default kept.
      i += codes[i + 1] === 5 ? 2 : codes[i + 1] === 2 ? 4 : 1;
    }
  }
  return s;
}

/**
 * Splits a line into styled pieces: SGR sequences (ESC [ … m) change the style and are not
 * shown; other escape sequences are dropped; other control characters (tab excepted)
 * become visible symbols. Starts in `start` and returns the style at the end as `end`.
 */
export function styleLine(text: string, start: Style = PLAIN): { pieces: Piece[]; end: Style } {
  const pieces: Piece[] = [];
  let style = start;
  let run = '';
  const flush = () => {
    if (run) pieces.push({ text: run, fg: style.fg, bg: style.bg, bold: style.bold });
    run = '';
  };
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x1b && text[i + 1] === '[') {
      // CSI: parameters, then one final byte in @..~
      let j = i + 2;
      while (j < text.length && /[0-9;?]/.test(text[j]!)) j++;
      if (j < text.length && text.charCodeAt(j) >= 0x40 && text.charCodeAt(j) <= 0x7e) {
        if (text[j] === 'm') {
          flush();
          style = applySgr(text.slice(i + 2, j), style);
        }
        i = j;
        continue;
      }
    }
    if ((c < 0x20 && c !== 0x09) || c === 0x7f) run += visibleControl(c);
    else run += text[i];
  }
  flush();
  return { pieces, end: style };
}

/** True when `text` holds anything `styleLine` would change. */
export function needsStyling(text: string): boolean {
  // eslint-disable-next-line no-control-regex
  return /[\u0000-\u0008\u000a-\u001f\u007f]/.test(text);
}

const HEX = '0123456789abcdef';

/**
 * A hex dump of `bytes`, 16 to a row: the offset (from `base`), the bytes in hex, and the
 * printable ASCII characters (others as ".").
 */
export function hexRows(bytes: Uint8Array, base = 0): string[] {
  const rows: string[] = [];
  for (let at = 0; at < bytes.length; at += 16) {
    let hex = '';
    let text = '';
    for (let i = 0; i < 16; i++) {
      if (at + i < bytes.length) {
        const b = bytes[at + i]!;
        hex += HEX[b >> 4]! + HEX[b & 15]! + ' ';
        text += b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '.';
      } else hex += '   ';
      if (i === 7) hex += ' ';
    }
    rows.push(`${(base + at).toString(16).padStart(8, '0')}  ${hex} ${text}`);
  }
  return rows;
}

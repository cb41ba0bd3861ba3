import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hexRows, needsStyling, PLAIN, styleLine } from '../src/serial/rawtext';

const plain = (s: string) => styleLine(s).pieces.map((p) => p.text).join('');

test('control characters become visible symbols and never reach the screen raw', () => {
  const cases: [string, string][] = [
    ['a\u0000b', 'a\u2400b'],
    ['bell\u0007', 'bell\u2407'],
    ['cr\r', 'cr\u240d'],
    ['del\u007f', 'del\u2421'],
    ['tab\tstays', 'tab\tstays'],
    ['lone \u001b escape', 'lone \u241b escape'],
    ['한글 그대로', '한글 그대로'],
  ];
  for (const [input, shown] of cases) assert.equal(plain(input), shown, JSON.stringify(input));
  assert.equal(needsStyling('plain text\twith tab'), false);
  assert.equal(needsStyling('x\u001b[31m'), true);
});

test('colour codes style the text after them and are not shown', () => {
  const { pieces, end } = styleLine('\u001b[31mERR\u001b[0m ok \u001b[1;92;44mgo');
  assert.deepEqual(pieces, [
    { text: 'ERR', fg: 1, bg: -1, bold: false },
    { text: ' ok ', fg: -1, bg: -1, bold: false },
    { text: 'go', fg: 10, bg: 4, bold: true },
  ]);
  // The style carries on to the next line until reset.
  assert.deepEqual(end, { fg: 10, bg: 4, bold: true });
  assert.deepEqual(styleLine('next', end).pieces, [{ text: 'next', fg: 10, bg: 4, bold: true }]);
  // Other sequences vanish; extended colours keep the default; "m" alone resets.
  assert.equal(plain('\u001b[2J\u001b[Hhome'), 'home');
  assert.deepEqual(styleLine('\u001b[38;5;200mx\u001b[mY', PLAIN).pieces, [
    { text: 'x', fg: -1, bg: -1, bold: false },
    { text: 'Y', fg: -1, bg: -1, bold: false },
  ]);
});

test('a hex dump shows offset, bytes and printable text, 16 to a row', () => {
  const bytes = new Uint8Array([...'Hello, board!\r\n'].map((c) => c.charCodeAt(0)).concat([0, 0xff]));
  assert.deepEqual(hexRows(bytes, 0x20), [
    '00000020  48 65 6c 6c 6f 2c 20 62  6f 61 72 64 21 0d 0a 00  Hello, board!...',
    '00000030  ff                                                .',
  ]);
  assert.deepEqual(hexRows(new Uint8Array()), []);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseZoom, shortcutList, shortcutOf, zoomStep } from '../src/shortcuts';
import { T } from '../src/texts';
import { overflows } from '../src/ui/fit';

test('keys map to the workshop actions', () => {
  const k = (key: string, mods = '') => ({
    key, ctrlKey: mods.includes('c'), shiftKey: mods.includes('s'), altKey: mods.includes('a'), metaKey: mods.includes('m'),
  });
  const cases: [ReturnType<typeof k>, string | null][] = [
    [k('M', 'cs'), 'monitor'], [k('m', 'cs'), 'monitor'], [k('m', 'c'), null], [k('L', 'cs'), 'plotter'],
    [k('l', 'c'), 'gotoLine'], [k('=', 'c'), 'zoomIn'], [k('+', 'cs'), 'zoomIn'], [k('-', 'c'), 'zoomOut'],
    [k('_', 'cs'), 'zoomOut'], [k('0', 'c'), 'zoomReset'], [k(')', 'cs'), null], [k('F1'), 'shortcuts'],
    [k('F1', 's'), null], [k('l', 'ca'), null], [k('l'), null], [k('=', 'm'), 'zoomIn'], [k('s', 'c'), null],
  ];
  for (const [e, want] of cases) assert.equal(shortcutOf(e), want, JSON.stringify(e));
});

test('zoom moves along its steps and stays inside them', () => {
  assert.equal(zoomStep(1, 1), 1.1);
  assert.equal(zoomStep(1, -1), 0.9);
  assert.equal(zoomStep(0.7, -1), 0.7);
  assert.equal(zoomStep(2, 1), 2);
  // A value between steps moves from the nearest one.
  assert.equal(zoomStep(1.12, 1), 1.25);
});

test('a remembered zoom is used only when it is one of the steps', () => {
  const cases: [string | null, number][] = [['1.25', 1.25], ['0.7', 0.7], [null, 1], ['', 1], ['3', 1], ['abc', 1], ['NaN', 1]];
  for (const [text, want] of cases) assert.equal(parseZoom(text), want, String(text));
});

test('the shortcuts window names every key with a Korean text', () => {
  const list = shortcutList(T.shortcutWhat);
  for (const s of list) assert.ok(/[가-힣]/.test(s.what), `${s.keys} has no text: ${s.what}`);
  for (const keys of ['Ctrl+Shift+M', 'Ctrl+Shift+L', 'Ctrl+T', 'Ctrl+L', 'Ctrl+H', 'F1', 'Ctrl+0'])
    assert.ok(list.some((s) => s.keys === keys), keys);
});

test('a toolbar turns compact only when its content is wider than it', () => {
  const cases: [number, number, boolean][] = [[900, 900, false], [901, 900, false], [902, 900, true], [400, 1024, false]];
  for (const [scrollWidth, clientWidth, want] of cases) assert.equal(overflows({ scrollWidth, clientWidth }), want);
});

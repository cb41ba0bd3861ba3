import { test } from 'node:test';
import assert from 'node:assert/strict';
import { effectiveScheme, schemeChoice } from '../src/colorscheme';

test('the scheme shown follows the choice, and the system only when the choice is "system"', () => {
  const cases: [string | null, boolean, 'light' | 'dark'][] = [
    [null, false, 'light'], [null, true, 'dark'], ['system', true, 'dark'], ['system', false, 'light'],
    ['light', true, 'light'], ['dark', false, 'dark'],
    // Whatever else storage holds counts as no choice.
    ['Dark', true, 'dark'], ['', false, 'light'], ['auto', true, 'dark'],
  ];
  for (const [stored, systemDark, want] of cases)
    assert.equal(effectiveScheme(schemeChoice(stored), systemDark), want, `${stored} / ${systemDark}`);
});

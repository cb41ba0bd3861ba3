import { test } from 'node:test';
import assert from 'node:assert/strict';
import { memoryPercent } from '../src/memorybar';
import { parseSize } from '../src/diagnostics';

test('the memory percentage is the tool\'s own: rounded down', () => {
  const cases: [number, number, number][] = [
    [1678, 32256, 5], [1800, 32256, 5], [1935, 32256, 5], [1936, 32256, 6], [9, 2048, 0], [2047, 2048, 99],
    [2048, 2048, 100], [2100, 2048, 102], [0, 2048, 0], [10, 0, 0],
  ];
  for (const [used, max, want] of cases) assert.equal(memoryPercent(used, max), want, `${used}/${max}`);
});

test('the bar agrees with the percentage the tool printed', () => {
  const out = 'Sketch uses 1800 bytes (5%) of program storage space. Maximum is 32256 bytes.\n'
    + 'Global variables use 1229 bytes (60%) of dynamic memory, leaving 819 bytes for local variables. Maximum is 2048 bytes.\n';
  const size = parseSize(out);
  assert.ok(size);
  const printed = [...out.matchAll(/\((\d+)%\)/g)].map((m) => Number(m[1]));
  assert.deepEqual([memoryPercent(size!.flash!.used, size!.flash!.max), memoryPercent(size!.ram!.used, size!.ram!.max)], printed);
});

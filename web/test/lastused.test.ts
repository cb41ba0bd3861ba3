import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newSketchDefaults } from '../src/lastused';
import { readSketchYaml, writeSketchYaml } from '../src/sketchyaml';

test('a new sketch starts with the board and port in use, else the remembered ones', () => {
  const cases: [{ fqbn?: string; port?: string }, { fqbn: string | null; port: string | null }, string, string][] = [
    [{ fqbn: 'arduino:avr:uno', port: '/dev/ttyACM0' }, { fqbn: 'arduino:avr:nano', port: '/dev/ttyUSB0' }, 'arduino:avr:uno', '/dev/ttyACM0'],
    [{}, { fqbn: 'arduino:avr:nano', port: '/dev/ttyUSB0' }, 'arduino:avr:nano', '/dev/ttyUSB0'],
    [{ fqbn: 'arduino:avr:uno' }, { fqbn: null, port: '/dev/ttyUSB0' }, 'arduino:avr:uno', '/dev/ttyUSB0'],
    [{}, { fqbn: null, port: null }, '', ''],
    [{}, { fqbn: 'not a board', port: null }, '', ''],
  ];
  for (const [now, remembered, fqbn, port] of cases)
    assert.deepEqual(newSketchDefaults(now, remembered), { fqbn, port }, JSON.stringify([now, remembered]));
});

test('the new sketch.yaml reads back as the same choice', () => {
  const d = newSketchDefaults({}, { fqbn: 'arduino:avr:mega:cpu=atmega2560', port: '/dev/ttyACM1' });
  assert.deepEqual(readSketchYaml(writeSketchYaml('', d)), d);
});

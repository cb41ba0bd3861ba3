import { test } from 'node:test';
import assert from 'node:assert/strict';
import { applySimEvent, initialSim, pcText, pinName, simBuildDir, simFirmware, simFits, simSnapshot } from '../src/sim';

test('the boards the simulator stands in for', () => {
  const cases: [string, boolean][] = [
    ['arduino:avr:uno', true],
    ['arduino:avr:nano', true],
    ['arduino:avr:nano:cpu=atmega328old', true],
    ['arduino:avr:nano:cpu=atmega328', true],
    ['arduino:avr:nano:cpu=atmega168', false],
    ['arduino:avr:pro:cpu=16MHzatmega168', false],
    ['arduino:avr:pro:cpu=16MHzatmega328', true],
    ['arduino:avr:pro:cpu=8MHzatmega328', false],
    ['arduino:avr:pro', false],
    ['arduino:avr:mega', false],
    ['arduino:avr:unowifi', false],
    ['esp32:esp32:esp32', false],
    ['', false],
  ];
  for (const [fqbn, fits] of cases) assert.equal(simFits(fqbn), fits, fqbn);
});

test('pin reports, crashes and restarts fold into the state', () => {
  let s = { ...initialSim, on: true };
  s = applySimEvent(s, { ev: 'pins', t: 500, d: '00000000000001000000', m: 'iiuiiiiiiiiiiooiiiii', pwm: [-1, -1, -1, 64, ...Array(16).fill(-1)] });
  assert.equal(s.levels[13], 1);
  assert.equal(s.modes[2], 'pullup');
  assert.equal(s.modes[13], 'output');
  assert.equal(s.pwm[3], 64);
  // A report of the wrong shape changes nothing.
  for (const bad of [{ ev: 'pins', d: '01', m: 'oo' }, { ev: 'pins' }, null, 'pins', { ev: 'nonsense' }]) assert.equal(applySimEvent(s, bad), s);
  s = applySimEvent(s, { ev: 'crash', reason: 'nowhere', pc: 0x6000 });
  assert.deepEqual(s.crash, { reason: 'nowhere', pc: 0x6000 });
  assert.equal(pcText(s.crash!.pc), '0x6000');
  assert.equal(pcText(0x2a), '0x002a');
  assert.equal(applySimEvent(s, { ev: 'reset', cause: 'command' }).crash, null);
  assert.equal(applySimEvent(s, { ev: 'speed', speed: 0.98 }).speed, 0.98);
  assert.equal(applySimEvent(s, { ev: 'exit' }).on, false);
});

test('names, build folders and the state part', () => {
  assert.deepEqual([0, 13, 14, 19].map(pinName), ['D0', 'D13', 'A0', 'A5']);
  assert.equal(simBuildDir('/home/u/Morvane/', 'Blink'), '/home/u/Morvane/.simulator/Blink');
  assert.equal(simFirmware('/w/.simulator/Blink', 'Blink/'), '/w/.simulator/Blink/Blink.ino.elf');
  const snap = simSnapshot({ ...initialSim, on: true, board: 'arduino:avr:uno', speed: 1, analog: [2500, 0, 0, 0, 0, 0] });
  assert.deepEqual(snap, {
    on: true, board: 'arduino:avr:uno', speed: 1,
    pins: { digital: Array(14).fill(0), analog: [2500, 0, 0, 0, 0, 0] },
  });
});

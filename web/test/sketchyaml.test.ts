import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readSketchYaml, writeSketchYaml } from '../src/sketchyaml';

test('reads the two keys in their YAML spellings', () => {
  const cases: [string, { fqbn: string; port: string }][] = [
    ['', { fqbn: '', port: '' }],
    ['default_fqbn: arduino:avr:uno\ndefault_port: /dev/ttyACM0\n', { fqbn: 'arduino:avr:uno', port: '/dev/ttyACM0' }],
    ['default_fqbn: "arduino:avr:uno"\r\ndefault_port: \'/dev/tty ACM\'\r\n', { fqbn: 'arduino:avr:uno', port: '/dev/tty ACM' }],
    ['default_fqbn: arduino:avr:nano   # the old bootloader\n', { fqbn: 'arduino:avr:nano', port: '' }],
    // Quoted values followed by a comment lose the quotes, not just the comment.
    ['default_fqbn: "arduino:avr:uno" # c\ndefault_port: \'/dev/it\'\'s\'   # d\n', { fqbn: 'arduino:avr:uno', port: "/dev/it's" }],
    ['default_fqbn: "a # b"\ndefault_port: x#y\n', { fqbn: 'a # b', port: 'x#y' }],
    ['default_fqbn: "unclosed # c\n', { fqbn: '"unclosed', port: '' }],
    // A byte-order mark in front of the first key.
    ['\uFEFFdefault_fqbn: arduino:avr:uno\r\ndefault_port: /dev/ttyUSB0\r\n', { fqbn: 'arduino:avr:uno', port: '/dev/ttyUSB0' }],
    // Keys nested in a profile are not the sketch's defaults.
    ['profiles:\n  uno:\n    fqbn: arduino:avr:uno\n    default_port: /dev/x\n', { fqbn: '', port: '' }],
  ];
  for (const [text, want] of cases) assert.deepEqual(readSketchYaml(text), want, text);
});

test('writes in place, appends what is missing, removes what is cleared, keeps the rest', () => {
  const profile = '# my boards\nprofiles:\n  uno:\n    fqbn: arduino:avr:uno\n';
  const cases: [string, { fqbn: string; port: string }, string][] = [
    ['', { fqbn: 'arduino:avr:uno', port: '' }, 'default_fqbn: arduino:avr:uno\n'],
    ['', { fqbn: '', port: '' }, ''],
    [profile, { fqbn: 'arduino:avr:uno', port: '/dev/ttyACM0' },
      profile + 'default_fqbn: arduino:avr:uno\ndefault_port: /dev/ttyACM0\n'],
    ['default_port: /dev/a\nprofiles: {}\ndefault_fqbn: x:y:z\n', { fqbn: 'arduino:avr:mega', port: '/dev/b' },
      'default_port: /dev/b\nprofiles: {}\ndefault_fqbn: arduino:avr:mega\n'],
    ['default_fqbn: a:b:c\ndefault_port: /dev/a\n', { fqbn: 'a:b:c', port: '' }, 'default_fqbn: a:b:c\n'],
    // A port name that YAML would misread is quoted.
    ['', { fqbn: 'a:b:c', port: 'COM3 # x' }, 'default_fqbn: a:b:c\ndefault_port: "COM3 # x"\n'],
    ['default_fqbn: a\ndefault_fqbn: b\n', { fqbn: 'c:d:e', port: '' }, 'default_fqbn: c:d:e\n'],
    // The first key behind a byte-order mark is replaced, not written again; the mark stays.
    ['\uFEFFdefault_fqbn: a:b:c\n', { fqbn: 'x:y:z', port: '' }, '\uFEFFdefault_fqbn: x:y:z\n'],
    ['default_fqbn: "a:b:c" # mine\n', { fqbn: 'a:b:c', port: '/dev/a' }, 'default_fqbn: a:b:c\ndefault_port: /dev/a\n'],
  ];
  for (const [text, values, want] of cases) {
    const out = writeSketchYaml(text, values);
    assert.equal(out, want, JSON.stringify([text, values]));
    assert.deepEqual(readSketchYaml(out), values, 'round trip ' + JSON.stringify(values));
  }
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  coreOf, normaliseId, parseBoardList, parseBoardListAll, parseCoreList, parseJson, portNames, toolVersion, parseLibSearchAnswer, unknownFlag } from '../src/tooljson';

test('board list: current objects, the older array forms, and junk', () => {
  const current = {
    detected_ports: [
      {
        matching_boards: [{ name: 'Arduino Uno', fqbn: 'arduino:avr:uno' }],
        port: {
          address: '/dev/ttyACM0', label: '/dev/ttyACM0', protocol: 'serial', protocol_label: 'Serial Port (USB)',
          properties: { pid: '0x0043', vid: '0x2341', serialNumber: '7573' },
        },
      },
      { port: { address: '/dev/ttyS0', label: '/dev/ttyS0', protocol: 'serial' } },
    ],
  };
  const olderWrapped = [
    { matching_boards: [{ name: 'Arduino Uno', fqbn: 'arduino:avr:uno' }], port: { address: '/dev/ttyACM0', protocol: 'serial', properties: { vid: '2341', pid: '43' } } },
  ];
  const oldest = [
    { address: '/dev/ttyACM0', protocol: 'serial', protocol_label: 'Serial Port (USB)', boards: [{ name: 'Arduino Uno', FQBN: 'arduino:avr:uno' }], vid: '0x2341', pid: '0x0043' },
  ];
  const uno = { name: 'Arduino Uno', fqbn: 'arduino:avr:uno' };
  const a = parseBoardList(current);
  assert.equal(a.length, 2);
  assert.deepEqual(a[0], { address: '/dev/ttyACM0', label: '/dev/ttyACM0', protocol: 'serial', vid: '0x2341', pid: '0x0043', serial: '7573', boards: [uno] });
  assert.deepEqual(a[1]!.boards, []);
  for (const older of [olderWrapped, oldest]) {
    const b = parseBoardList(older);
    assert.equal(b.length, 1);
    assert.equal(b[0]!.address, '/dev/ttyACM0');
    assert.equal(b[0]!.vid, '0x2341');
    assert.equal(b[0]!.pid, '0x0043');
    assert.deepEqual(b[0]!.boards, [uno]);
  }
  for (const junk of [null, 7, 'x', {}, { detected_ports: 'no' }, [null, 1, { port: {} }], { ports: [] }])
    assert.deepEqual(parseBoardList(junk), [], JSON.stringify(junk));
});

test('board listall: current object and older array, sorted by name, without ids dropped', () => {
  const boards = [
    { name: 'Arduino Uno', fqbn: 'arduino:avr:uno' },
    { name: 'arduino Nano', fqbn: 'arduino:avr:nano' },
    { name: 'No id' },
    { name: 'Arduino Mega or Mega 2560', fqbn: 'arduino:avr:mega', platform: { id: 'arduino:avr' } },
  ];
  const names = ['Arduino Mega or Mega 2560', 'arduino Nano', 'Arduino Uno'];
  assert.deepEqual(parseBoardListAll({ boards }).map((b) => b.name), names);
  assert.deepEqual(parseBoardListAll(boards).map((b) => b.name), names);
  assert.deepEqual(parseBoardListAll({}), []);
});

test('core list: current object, older array, empty answers', () => {
  assert.deepEqual(parseCoreList({ platforms: [{ id: 'arduino:avr', installed_version: '1.8.6', name: 'Arduino AVR Boards' }] }), [
    { id: 'arduino:avr', version: '1.8.6', name: 'Arduino AVR Boards' },
  ]);
  assert.deepEqual(parseCoreList([{ ID: 'esp32:esp32', Installed: '2.0.11', Name: 'esp32' }]), [
    { id: 'esp32:esp32', version: '2.0.11', name: 'esp32' },
  ]);
  // Newer versions keep the name in the installed release.
  assert.deepEqual(
    parseCoreList({ platforms: [{ id: 'arduino:avr', installed_version: '1.8.6', releases: { '1.8.6': { name: 'Arduino AVR Boards' } } }] }),
    [{ id: 'arduino:avr', version: '1.8.6', name: 'Arduino AVR Boards' }],
  );
  for (const empty of [{}, [], null, { platforms: null }]) assert.deepEqual(parseCoreList(empty), []);
});

test('JSON text with a notice before it, and text that is not JSON', () => {
  assert.deepEqual(parseJson('{"a":1}\n'), { a: 1 });
  assert.deepEqual(parseJson('Downloading index...\n{"boards":[]}'), { boards: [] });
  assert.equal(parseJson('not json'), null);
  assert.equal(parseJson(''), null);
  assert.equal(toolVersion('{"VersionString":"1.1.1","Commit":"x"}'), '1.1.1');
  assert.equal(toolVersion(''), '');
});

test('ids, packages and port names', () => {
  assert.equal(normaliseId('2341'), '0x2341');
  assert.equal(normaliseId('0X43'), '0x0043');
  assert.equal(normaliseId('nope'), '');
  assert.equal(coreOf('arduino:avr:uno'), 'arduino:avr');
  assert.equal(coreOf('esp32:esp32:esp32s3:PSRAM=opi'), 'esp32:esp32');
  assert.equal(coreOf('uno'), '');
  const detected = parseBoardList({
    detected_ports: [
      { port: { address: '/dev/ttyACM0', properties: { vid: '0x2341', pid: '0x0043' } }, matching_boards: [{ name: 'Arduino Uno', fqbn: 'arduino:avr:uno' }] },
      { port: { address: '/dev/ttyUSB0', properties: { vid: '0x1a86', pid: '0x7523' } } },
      { port: { address: '/dev/ttyUSB1', properties: { vid: '0x0403', pid: '0x6001', serialNumber: 'B' } } },
    ],
  });
  const usb = [
    { name: 'USB Serial', vid: '0x1a86', pid: '0x7523', vendor: 'QinHeng', serial: '', speed: '12' },
    { name: 'FT232R A', vid: '0x0403', pid: '0x6001', vendor: 'FTDI', serial: 'A', speed: '12' },
    { name: 'FT232R B', vid: '0x0403', pid: '0x6001', vendor: 'FTDI', serial: 'B', speed: '12' },
  ];
  assert.deepEqual([...portNames(detected, usb)], [
    ['/dev/ttyACM0', 'Arduino Uno'],
    ['/dev/ttyUSB0', 'USB Serial'],
    ['/dev/ttyUSB1', 'FT232R B'],
  ]);
  assert.deepEqual([...portNames(detected, 'junk')], [['/dev/ttyACM0', 'Arduino Uno']]);
});

test('a search answer that cannot be read is told apart from one that found nothing', () => {
  const servo = { name: 'Servo', latest: { version: '1.2.2', author: 'A', sentence: 'S' }, available_versions: ['1.2.1', '1.2.2'] };
  const whole = JSON.stringify({ libraries: [servo], status: 'success' });
  const cases: [string, unknown, string[] | null][] = [
    ['short answer without releases', whole, ['Servo']],
    ['nothing found: no list at all', '{"status":"success"}', []],
    ['nothing found: an empty list', '{"libraries":[]}', []],
    ['an older top-level array', JSON.stringify([servo]), ['Servo']],
    ['a document cut in the middle', whole.slice(0, whole.length / 2), null],
    ['the tail of a log-style cut', whole.slice(20), null],
    ['no output', '', null],
    ['a list of the wrong kind', '{"libraries":"Servo"}', null],
    ['not text', undefined, null],
  ];
  for (const [what, out, names] of cases) {
    const found = parseLibSearchAnswer(out);
    assert.deepEqual(found && found.map((l) => l.name), names, what);
  }
  assert.deepEqual(parseLibSearchAnswer(whole)![0]!.versions, ['1.2.1', '1.2.2']);
});

test('a tool without a flag is recognised by its refusal', () => {
  const flag = '--omit-releases-details';
  assert.equal(unknownFlag({ ok: false, err: 'Error: unknown flag: --omit-releases-details\n' }, flag), true);
  assert.equal(unknownFlag({ ok: false, err: 'Error: unknown flag: --other\n' }, flag), false);
  assert.equal(unknownFlag({ ok: false, err: 'Error: library index missing' }, flag), false);
});

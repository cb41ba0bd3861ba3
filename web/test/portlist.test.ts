import { test } from 'node:test';
import assert from 'node:assert/strict';
import { monitorSource, toolSource, typedPort, unionPorts, usbSource } from '../src/portlist';
import { parseBoardList } from '../src/tooljson';

// What `board list --format json` prints on a machine with a USB board, a built-in UART,
// a Bluetooth serial link and a network port.
const BOARD_LIST = {
  detected_ports: [
    {
      port: { address: '/dev/ttyACM0', label: '/dev/ttyACM0', protocol: 'serial', protocol_label: 'Serial Port (USB)',
        properties: { vid: '0x2341', pid: '0x0043' } },
      matching_boards: [{ name: 'Arduino Uno', fqbn: 'arduino:avr:uno' }],
    },
    { port: { address: '/dev/ttyS0', label: '/dev/ttyS0', protocol: 'serial', protocol_label: 'Serial Port' } },
    { port: { address: '/dev/rfcomm0', label: 'HC-05', protocol: 'serial' } },
    { port: { address: '/dev/pts/3', label: '/dev/pts/3', protocol: 'serial' } },
    { port: { address: '192.168.1.7', label: 'esp32 at 192.168.1.7', protocol: 'network' } },
  ],
};

test('the port list is the union of the USB scan and the tool, each port once', () => {
  const detected = parseBoardList(BOARD_LIST);
  const ports = unionPorts([
    usbSource(['/dev/ttyACM0', '/dev/ttyUSB0'], new Map([['/dev/ttyUSB0', 'CP2102']])),
    toolSource(detected),
  ]);
  assert.deepEqual(ports, [
    { address: '/dev/ttyACM0', label: 'Arduino Uno' },
    { address: '/dev/ttyUSB0', label: 'CP2102' },
    { address: '/dev/ttyS0', label: '' },
    { address: '/dev/rfcomm0', label: 'HC-05' },
    { address: '/dev/pts/3', label: '' },
  ]);
});

test('the port the monitor reads is listed even when no scan saw it', () => {
  const cases: [boolean, string, string[]][] = [
    [true, '/dev/pts/9', ['/dev/ttyACM0', '/dev/pts/9']],
    [true, '/dev/ttyACM0', ['/dev/ttyACM0']],
    [false, '/dev/pts/9', ['/dev/ttyACM0']],
    [true, '', ['/dev/ttyACM0']],
  ];
  for (const [open, port, want] of cases) {
    const got = unionPorts([usbSource(['/dev/ttyACM0'], new Map()), monitorSource(open, port)]).map((p) => p.address);
    assert.deepEqual(got, want, `${open} ${port}`);
  }
});

test('a later source names a port an earlier one left unnamed', () => {
  const got = unionPorts([[{ address: '/dev/ttyS1', label: '' }], [{ address: '/dev/ttyS1', label: 'GPS' }], [{ address: '/dev/ttyS1', label: 'other' }]]);
  assert.deepEqual(got, [{ address: '/dev/ttyS1', label: 'GPS' }]);
});

test('a typed port must be a device path', () => {
  const cases: [string, string | null][] = [
    ['/dev/ttyUSB0', '/dev/ttyUSB0'], ['  /dev/ttyS1 ', '/dev/ttyS1'], ['/dev/pts/4', '/dev/pts/4'],
    ['/dev//serial/by-id/usb-Arduino_Uno-if00/', '/dev/serial/by-id/usb-Arduino_Uno-if00'],
    ['', null], ['ttyUSB0', null], ['--config-file=/tmp/x', null], ['-p', null], ['/dev/../etc/passwd', null],
    ['/dev/./ttyS0', null], ['/etc/passwd', null], ['/dev/tty USB0', null], ['/dev/ttyS0;rm', null], ['/dev/', null],
  ];
  for (const [text, want] of cases) assert.equal(typedPort(text), want, text);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  compareVersions, needsLibIndex, parseAdditionalUrls, parseCoreList, parseCoreSearch, parseLibList, parseLibSearch, toolError,
} from '../src/tooljson';
import { coreRows, installedCoreRows, libraryRows, searchWords, validIndexUrl } from '../src/managers';

const servoReleases = {
  '1.1.8': { author: 'Michael Margolis', version: '1.1.8', sentence: 'old words' },
  '1.2.10': { author: 'Michael Margolis, Arduino', version: '1.2.10', sentence: 'Controls servo motors.' },
  '1.2.9': { author: 'Michael Margolis', version: '1.2.9', sentence: 'older words' },
};
const servo = {
  name: 'Servo', author: 'Michael Margolis, Arduino', sentence: 'Controls servo motors.', latest: '1.2.10',
  versions: ['1.1.8', '1.2.9', '1.2.10'],
};

test('lib search: current object with "latest", older forms with releases only, and a top-level array', () => {
  const current = {
    libraries: [{ name: 'Servo', latest: servoReleases['1.2.10'], releases: servoReleases, available_versions: ['1.1.8', '1.2.9', '1.2.10'] }],
    status: 'success',
  };
  // Older versions: no "available_versions"; the newest release (by version, not by text) holds the details.
  const releasesOnly = { libraries: [{ name: 'Servo', releases: servoReleases }] };
  const topLevel = [{ Name: 'Servo', Latest: { Author: 'Michael Margolis, Arduino', Version: '1.2.10', Sentence: 'Controls servo motors.' }, Releases: servoReleases }];
  for (const shape of [current, releasesOnly, topLevel]) assert.deepEqual(parseLibSearch(shape), [servo], JSON.stringify(shape));
  // A library the tool knows only by its latest release.
  assert.deepEqual(parseLibSearch({ libraries: [{ name: 'Solo', latest: { version: '2.0.0', author: 'A' } }] }), [
    { name: 'Solo', author: 'A', sentence: '', latest: '2.0.0', versions: ['2.0.0'] },
  ]);
  for (const empty of [{ libraries: [] }, { status: 'success' }, {}, [], null, 'x', { libraries: [null, 3, { releases: {} }] }])
    assert.deepEqual(parseLibSearch(empty), [], JSON.stringify(empty));
});

test('lib list: current wrapped entries and the older top-level array, examples as absolute paths', () => {
  const entry = {
    library: {
      name: 'Servo', author: 'Michael Margolis', sentence: 'Controls servo motors.', version: '1.2.1', location: 'user',
      install_dir: '/home/u/Arduino/libraries/Servo',
      examples: ['/home/u/Arduino/libraries/Servo/examples/Knob', '/home/u/Arduino/libraries/Servo/examples/Sweep'],
    },
    release: { version: '1.2.1' },
  };
  const expected = [{
    name: 'Servo', version: '1.2.1', author: 'Michael Margolis', sentence: 'Controls servo motors.', location: 'user',
    examples: ['/home/u/Arduino/libraries/Servo/examples/Knob', '/home/u/Arduino/libraries/Servo/examples/Sweep'],
  }];
  assert.deepEqual(parseLibList({ installed_libraries: [entry] }), expected);
  assert.deepEqual(parseLibList([entry]), expected);
  // The version from the release when the library omits it; relative example paths are no paths.
  assert.deepEqual(parseLibList([{ library: { name: 'X', examples: ['examples/a', 7] }, release: { version: '0.1.0' } }]), [
    { name: 'X', version: '0.1.0', author: '', sentence: '', examples: [], location: '' },
  ]);
  for (const empty of [{}, { installed_libraries: null }, [], null, '{}']) assert.deepEqual(parseLibList(empty), []);
});

test('core search: current object with names in the releases, older top-level array', () => {
  const current = {
    platforms: [
      { id: 'arduino:avr', maintainer: 'Arduino', installed_version: '1.8.5', latest_version: '1.8.6',
        releases: { '1.8.5': { name: 'Arduino AVR Boards' }, '1.8.6': { name: 'Arduino AVR Boards' } } },
      { id: 'arduino:samd', releases: { '1.8.9': { name: 'old' }, '1.8.14': { name: 'Arduino SAMD Boards' } } },
    ],
  };
  assert.deepEqual(parseCoreSearch(current), [
    { id: 'arduino:avr', name: 'Arduino AVR Boards', latest: '1.8.6', installed: '1.8.5' },
    { id: 'arduino:samd', name: 'Arduino SAMD Boards', latest: '1.8.14', installed: '' },
  ]);
  assert.deepEqual(parseCoreSearch([{ ID: 'esp32:esp32', Latest: '2.0.11', Installed: '', Name: 'esp32' }]), [
    { id: 'esp32:esp32', name: 'esp32', latest: '2.0.11', installed: '' },
  ]);
  for (const empty of [{}, { platforms: [] }, [], null, [{ name: 'no id' }]]) assert.deepEqual(parseCoreSearch(empty), []);
});

test('extra package addresses from the settings, in either shape', () => {
  const urls = ['https://a.invalid/x.json', 'https://b.invalid/y.json'];
  assert.deepEqual(parseAdditionalUrls({ config: { board_manager: { additional_urls: urls } } }), urls);
  assert.deepEqual(parseAdditionalUrls({ board_manager: { additional_urls: urls } }), urls);
  assert.deepEqual(parseAdditionalUrls({ board_manager: { additional_urls: 'https://a.invalid/x.json' } }), [urls[0]]);
  for (const none of [{ config: {} }, { board_manager: { additional_urls: null } }, null, []]) assert.deepEqual(parseAdditionalUrls(none), []);
});

test('rows: installed versions joined in, updates only where the search knows a newer one', () => {
  const found = parseLibSearch({ libraries: [{ name: 'Servo', releases: servoReleases }, { name: 'DHT', latest: { version: '1.4.6' } }] });
  const rows = libraryRows(found, [
    { name: 'Servo', version: '1.2.9', author: '', sentence: '', examples: [], location: 'user' },
    { name: 'DHT', version: '1.4.6', author: '', sentence: '', examples: [], location: 'user' },
  ]);
  assert.deepEqual(rows.map((r) => [r.name, r.installed, r.canUpdate]), [['Servo', '1.2.9', true], ['DHT', '1.4.6', false]]);
  assert.deepEqual(libraryRows(found, []).map((r) => [r.installed, r.canUpdate]), [['', false], ['', false]]);
  const cores = coreRows(parseCoreSearch([{ ID: 'arduino:avr', Latest: '1.8.6', Installed: '1.8.6' }]), [{ id: 'arduino:avr', version: '1.8.5', name: '' }]);
  assert.deepEqual(cores.map((c) => [c.installed, c.canUpdate]), [['1.8.5', true]]);
});

test('versions, search words, addresses', () => {
  const cases: [string, string, number][] = [['1.2.10', '1.2.9', 1], ['1.2', '1.2.0', -1], ['1.0.0', '1.0.0', 0], ['2.0.0-beta', '2.0.0-rc', -1], ['0.9', '0.10', -1],
    // A pre-release comes before its release, and the release's build label does not count.
    ['1.0.0-beta', '1.0.0', -1], ['1.0.0', '1.0.0-rc.1', 1], ['1.0.0+20240101', '1.0.0', 0], ['1.0.0-rc.1+b2', '1.0.0-rc.1', 0],
    ['1.0.0-beta', '0.9.9', 1], ['1.0.0-beta.11', '1.0.0-beta.2', 1], ['1.0.0-1', '1.0.0-alpha', -1]];
  for (const [a, b, sign] of cases) {
    assert.equal(Math.sign(compareVersions(a, b)), sign, `${a} vs ${b}`);
    assert.equal(Math.sign(compareVersions(b, a)), sign === 0 ? 0 : -sign, `${b} vs ${a}`);
  }
  // The precedence example of semantic versioning, sorted from any order.
  const order = ['1.0.0-alpha', '1.0.0-alpha.1', '1.0.0-alpha.beta', '1.0.0-beta', '1.0.0-beta.2', '1.0.0-beta.11', '1.0.0-rc.1', '1.0.0', '1.0.1'];
  assert.deepEqual([...order].reverse().sort(compareVersions), order);
  assert.deepEqual(searchWords('  servo  motor '), ['servo', 'motor']);
  assert.deepEqual(searchWords('   '), []);
  for (const [u, ok] of [['https://x.invalid/package_x_index.json', true], ['http://x.invalid/a.json', true], ['ftp://x/a', false], ['https://', false], ['x.json', false], ['https://a b/c', false]] as const)
    assert.equal(validIndexUrl(u), ok, u);
});

test("the tool's own error: its error lines, else its last words; the index it asks for", () => {
  assert.equal(toolError({ ok: false, out: 'Downloading BrokenLib@0.1.0...\n', err: 'Error installing BrokenLib: no such host\n' }),
    'Error installing BrokenLib: no such host');
  assert.equal(toolError({ ok: false, err: 'a\nb\nc\nd\n' }), 'b\nc\nd');
  assert.equal(toolError({ ok: false, out: 'one\nlast\n', err: '' }), 'last');
  assert.equal(toolError({ ok: false, error: '아두이노 도구(arduino-cli)가 아직 없어요 — 첫 설정 4단계', err: 'x' }),
    '아두이노 도구(arduino-cli)가 아직 없어요 — 첫 설정 4단계');
  assert.equal(needsLibIndex({ err: 'Error: loading the library index: library_index.json: no such file or directory' }), true);
  assert.equal(needsLibIndex({ err: 'Error installing X: no such host' }), false);
});

test('an installed package offers an update only when the tool knows a newer one', () => {
  const cases: [string, string | undefined, boolean][] = [
    ['1.8.6', '1.8.6', false], ['1.8.5', '1.8.6', true], ['1.8.10', '1.8.9', false], ['1.8.6', '', false],
    ['1.8.6', undefined, false], ['', '1.8.6', false],
  ];
  for (const [version, latest, want] of cases) {
    const [row] = installedCoreRows([{ id: 'arduino:avr', version, name: 'Arduino AVR Boards', latest }]);
    assert.equal(row!.canUpdate, want, `${version} → ${latest}`);
  }
  const parsed = parseCoreList({ platforms: [{ id: 'arduino:avr', installed_version: '1.8.6', latest_version: '1.8.6', name: 'AVR' }] });
  assert.equal(installedCoreRows(parsed)[0]!.canUpdate, false);
});

// Writes the notices of the third-party code Morvane ships: every package of the lockfile
// that goes into the page bundle (not the build tools), with the licence text it carries
// in node_modules, and the JSON library compiled into the program, whose notice is at the
// head of its header. Optionally also the machine-readable Debian copyright file.
// Usage: node notices.mjs --lock package-lock.json --modules NODE_MODULES --json-header json.hpp
//          --own LICENSE --out NOTICES.txt [--copyright COPYRIGHT]
import fs from 'node:fs';
import path from 'node:path';

function option(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}
function required(name) {
  const v = option(name);
  if (!v) throw new Error(`notices.mjs: ${name} is required`);
  return v;
}

const LICENCE_FILE = /^(licen[cs]e|copying)(\.(md|txt))?$/i;

function copyrightLines(text) {
  return text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => /^copyright\b/i.test(l))
    .map((l) => l.replace(/^copyright\s*(\(c\)|©)?\s*/i, '').replace(/^by\s+/i, ''));
}

function packages(lockPath, modules) {
  const lock = JSON.parse(fs.readFileSync(lockPath, 'utf8'));
  const out = [];
  for (const [key, entry] of Object.entries(lock.packages ?? {})) {
    if (!key.startsWith('node_modules/') || entry.dev) continue;
    const name = key.slice(key.lastIndexOf('node_modules/') + 'node_modules/'.length);
    const dir = path.join(modules, key.slice('node_modules/'.length));
    const file = fs.readdirSync(dir).find((n) => LICENCE_FILE.test(n));
    if (!file) throw new Error(`notices.mjs: ${name} has no licence file in ${dir}`);
    const text = fs.readFileSync(path.join(dir, file), 'utf8').trim();
    const licence = String(entry.license ?? '');
    if (!licence) throw new Error(`notices.mjs: the lockfile names no licence for ${name}`);
    out.push({ name, version: entry.version, licence, text, copyright: copyrightLines(text) });
  }
  return out.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

// The JSON library's header opens with its version and SPDX lines; its licence is the MIT
// text with that copyright.
function jsonLibrary(headerPath, mitText) {
  const head = fs.readFileSync(headerPath, 'utf8').slice(0, 4000);
  const version = /version\s+(\d+\.\d+\.\d+)/.exec(head)?.[1] ?? '';
  const holder = /SPDX-FileCopyrightText:\s*(.+)/.exec(head)?.[1]?.trim() ?? '';
  const licence = /SPDX-License-Identifier:\s*(\S+)/.exec(head)?.[1] ?? '';
  if (!holder || licence !== 'MIT') throw new Error(`notices.mjs: no MIT notice at the head of ${headerPath}`);
  return { name: 'nlohmann/json', version, licence, copyright: [holder], text: `MIT License\n\nCopyright (c) ${holder}\n\n${mitText}` };
}

// The MIT licence's terms without its title and copyright line.
function mitTerms(ownLicence) {
  const at = ownLicence.indexOf('Permission is hereby granted');
  if (at < 0) throw new Error('notices.mjs: the project licence is not the MIT licence');
  return ownLicence.slice(at).trim();
}

function notices(list) {
  const rule = '-'.repeat(72);
  const parts = [
    'Morvane includes the following third-party software.',
    'Morvane 에는 아래의 다른 사람이 만든 소프트웨어가 들어 있어요.',
  ];
  for (const p of list) parts.push(`${rule}\n${p.name} ${p.version}\nLicense: ${p.licence}\n\n${p.text}`);
  return parts.join('\n\n') + '\n';
}

function field(text) {
  return text
    .split('\n')
    .map((l) => (l.trim() === '' ? ' .' : ` ${l}`))
    .join('\n');
}

function copyrightFile(own, list, mit) {
  const holders = copyrightLines(own);
  const paras = [
    'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n' +
      'Upstream-Name: Morvane\n' +
      'Comment: The workshop page (usr/lib/morvane/Morvane.app/Resources/page) is bundled from the\n' +
      ' packages named below; their notices are in\n' +
      ' usr/lib/morvane/Morvane.app/Resources/third-party-notices.txt.',
    `Files: *\nCopyright: ${holders.join('\n ')}\nLicense: MIT`,
  ];
  for (const p of list) {
    const files = p.name === 'nlohmann/json' ? 'usr/include/nlohmann/*' : `web/node_modules/${p.name}/*`;
    const comment = p.name === 'nlohmann/json' ? '\nComment: compiled into the program from its header' : '';
    paras.push(`Files: ${files}\nCopyright: ${p.copyright.join('\n ')}\nLicense: ${p.licence}${comment}`);
  }
  paras.push(`License: MIT\n${field(mit)}`);
  return paras.join('\n\n') + '\n';
}

const own = fs.readFileSync(required('--own'), 'utf8');
const mit = mitTerms(own);
const list = [...packages(required('--lock'), required('--modules')), jsonLibrary(required('--json-header'), mit)];
for (const p of list) {
  if (p.licence !== 'MIT') throw new Error(`notices.mjs: ${p.name} is under ${p.licence}; add its licence to the copyright file`);
  if (p.copyright.length === 0) throw new Error(`notices.mjs: no copyright line in the licence of ${p.name}`);
}
function writeIfChanged(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  if (!fs.existsSync(file) || fs.readFileSync(file, 'utf8') !== text) fs.writeFileSync(file, text);
}
writeIfChanged(required('--out'), notices(list));
const copyright = option('--copyright');
if (copyright) writeIfChanged(copyright, copyrightFile(own, list, mit));

// Bundles the workshop page (and, with --tests, its unit tests) with esbuild.
//
//   node build.mjs --out DIR [--modules NODE_MODULES] [--dev]
//   node build.mjs --tests [--run] --out DIR [--modules NODE_MODULES]
//   node build.mjs --typecheck --out DIR [--modules NODE_MODULES]
//
// The packages may live outside the source tree (the CMake build installs them into its
// own folder); --modules names that node_modules folder, default ./node_modules.
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const flag = (name) => args.includes(name);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? path.resolve(args[i + 1]) : fallback;
};
const modules = option('--modules', path.join(here, 'node_modules'));
const out = option('--out', path.join(here, 'out'));
const require = createRequire(path.join(modules, 'noop.js'));
const esbuild = require('esbuild');

function clean(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
}

async function page() {
  const staging = out + '.tmp';
  clean(staging);
  await esbuild.build({
    entryPoints: { workshop: path.join(here, 'src/main.ts'), 'workshop-style': path.join(here, 'src/style.css') },
    outdir: staging,
    bundle: true,
    format: 'iife',
    target: ['es2022', 'safari16'],
    minify: !flag('--dev'),
    sourcemap: false,
    legalComments: 'none',
    nodePaths: [modules],
    logLevel: 'warning',
    charset: 'utf8',
  });
  fs.renameSync(path.join(staging, 'workshop-style.css'), path.join(staging, 'workshop.css'));
  for (const name of fs.readdirSync(path.join(here, 'static')))
    fs.copyFileSync(path.join(here, 'static', name), path.join(staging, name));
  // Swap the finished folder in, so the bundle never holds half a page.
  fs.rmSync(out, { recursive: true, force: true });
  fs.renameSync(staging, out);
}

async function tests() {
  clean(out);
  const dir = path.join(here, 'test');
  const entries = fs.readdirSync(dir).filter((n) => n.endsWith('.test.ts')).map((n) => path.join(dir, n));
  await esbuild.build({
    entryPoints: entries,
    outdir: out,
    outExtension: { '.js': '.mjs' },
    bundle: true,
    platform: 'node',
    format: 'esm',
    target: 'node20',
    nodePaths: [modules],
    logLevel: 'warning',
  });
  if (flag('--run')) {
    const files = fs.readdirSync(out).filter((n) => n.endsWith('.mjs')).map((n) => path.join(out, n));
    // The contract test reads the native command table from the source tree.
    const env = { ...process.env, MRV_SOURCE_DIR: path.dirname(here) };
    const r = spawnSync(process.execPath, ['--test', ...files], { stdio: 'inherit', env });
    process.exitCode = r.status ?? 1;
  }
}

function typecheck() {
  // tsc resolves packages from the folder of the config it reads: write one next to the
  // packages that extends the project's own.
  fs.mkdirSync(out, { recursive: true });
  const config = path.join(out, 'tsconfig.json');
  fs.writeFileSync(config, JSON.stringify({
    extends: path.join(here, 'tsconfig.json'),
    compilerOptions: {
      baseUrl: path.dirname(modules),
      paths: { '*': [path.join(modules, '*'), path.join(modules, '@types/*')] },
      typeRoots: [path.join(modules, '@types')],
    },
    include: [path.join(here, 'src'), path.join(here, 'test')],
  }, null, 2));
  const tsc = path.join(modules, 'typescript/bin/tsc');
  const r = spawnSync(process.execPath, [tsc, '-p', config], { stdio: 'inherit' });
  process.exitCode = r.status ?? 1;
}

if (flag('--typecheck')) typecheck();
else if (flag('--tests')) await tests();
else await page();

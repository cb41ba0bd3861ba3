import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Bridge } from '../src/bridge';
import { COMMANDS, type ArgKind, type ArgSpec, type CommandName, type Queue } from '../src/commands';
import { argumentReads, functionsOf, tableRows, type NativeFunction, type NativeKind } from './nativecommands';

// ---- The reader of the C++ sources, on small sources of its own --------------------------------

const TABLE = `
constexpr CommandRow kCommands[] = {
    { "stop", RunsOn::Main, stopCommand },
    // { "old", RunsOn::Q, oldCommand },
    { "run", RunsOn::Q, runCommand, runQueued },
};
`;

const COMMAND_FILE = `
namespace mrv {
namespace {

std::string monitorId(const CommandCall& call)
{
    // Not argText(call.msg, "commented"): comments do not count.
    return argText(call.msg, "monitor").value_or("");
}

} // namespace

CommandResult runCommand(const BridgeMessage& msg, int n)
{
    return run(argTexts(msg, "args"), argNumber(msg, "timeout"), "msg", 1'000);
}

CommandResult runCommand(const CommandEnv& env, CommandCall& call)
{
    if (std::find(kNames.begin(), kNames.end(), "x") == kNames.end())
        return failure("x");
    if (auto it = call.msg.find("run"); it != call.msg.end())
        return failure("run");
    monitorId(call);
    return runCommand(call.msg, 1);
}

CommandResult stopCommand(const CommandEnv& env, CommandCall& call)
{
    std::string key = "x";
    auto v = argBool(call.msg, key);
    return elsewhere(call.msg);
}

} // namespace mrv
`;

// The reading rule's own file: its helpers look at keys by variable, and are no commands.
const RULE_FILE = `
namespace {

const Json* find(const BridgeMessage& msg, std::string_view key)
{
    auto it = msg.find(key);
    return it == msg.end() ? nullptr : &*it;
}

} // namespace

std::optional<std::string> argText(const BridgeMessage& msg, std::string_view key)
{
    const Json* v = find(msg, key);
    return v ? v->get<std::string>() : std::nullopt;
}
`;

test('the native reader takes the table rows and follows what each command reads', () => {
  assert.deepEqual(tableRows(TABLE), [
    { name: 'stop', runsOn: 'Main', fns: ['stopCommand'] },
    { name: 'run', runsOn: 'Q', fns: ['runCommand', 'runQueued'] },
  ]);
  assert.throws(() => tableRows('constexpr CommandRow kCommands[] = {\n    { kName, RunsOn::Q, f },\n};'), /unknown form/);
  assert.throws(() => tableRows('int x;'), /no kCommands/);

  const fns = [...functionsOf(RULE_FILE, 'command.cpp'), ...functionsOf(COMMAND_FILE, 'x.cpp')];
  assert.deepEqual(fns.map((f) => f.name), ['find', 'argText', 'monitorId', 'runCommand', 'runCommand', 'stopCommand']);
  const cases: { roots: string[]; args: Record<string, NativeKind[]>; unsure: RegExp[] }[] = [
    // Both overloads, the helper they call and a direct read; literals and comments that
    // mention the message are no reads, nor is a library function of the same name as a
    // helper of the reading rule.
    { roots: ['runCommand', 'runQueued'], args: { run: ['direct'], monitor: ['text'], args: ['texts'], timeout: ['number'] },
      unsure: [/no definition of runQueued/] },
    // A name that is no literal and a message handed out of sight make the reading unsure.
    { roots: ['stopCommand'], args: {}, unsure: [/no literal: argBool\(call\.msg, key\)/, /not followed: return elsewhere/] },
  ];
  for (const c of cases) {
    const read = argumentReads(fns, c.roots);
    assert.deepEqual(Object.fromEntries([...read.args].map(([k, v]) => [k, [...v]])), c.args, c.roots.join());
    assert.equal(read.unsure.length, c.unsure.length, read.unsure.join('\n'));
    c.unsure.forEach((re, i) => assert.match(read.unsure[i]!, re));
  }
});

// ---- The page's map against the native table ----------------------------------------------

const QUEUES: Record<string, Queue> = { Main: 'main', Q: 'q', MonQ: 'monQ', FastQ: 'fastQ' };

function sourceDir(): string {
  const dir = process.env.MRV_SOURCE_DIR;
  assert.ok(dir, 'MRV_SOURCE_DIR names the source tree (build.mjs sets it)');
  return dir;
}

function nativeSources(): { rows: ReturnType<typeof tableRows>; fns: NativeFunction[] } {
  const bridge = path.join(sourceDir(), 'src/bridge');
  const rows = tableRows(fs.readFileSync(path.join(bridge, 'command_table.cpp'), 'utf8'));
  const fns = fs.readdirSync(bridge, { recursive: true }).map(String).filter((n) => n.endsWith('.cpp')).sort()
    .flatMap((n) => functionsOf(fs.readFileSync(path.join(bridge, n), 'utf8'), n));
  return { rows, fns };
}

const kindOf = (spec: ArgSpec): ArgKind => spec.replace('?', '') as ArgKind;
const pageArgs = (name: CommandName): Record<string, ArgSpec> => COMMANDS[name].args;

test('the page map has every native command and no other, each on its native queue', () => {
  const { rows } = nativeSources();
  assert.ok(rows.length > 0);
  const page = Object.keys(COMMANDS);
  assert.deepEqual(rows.map((r) => r.name).filter((n) => !page.includes(n)), [], 'native commands missing in the page map');
  assert.deepEqual(page.filter((n) => !rows.some((r) => r.name === n)), [], 'page commands the native table lacks');
  const wrongQueue = rows.filter((r) => r.name in COMMANDS)
    .filter((r) => QUEUES[r.runsOn] !== COMMANDS[r.name as CommandName].queue)
    .map((r) => `${r.name}: native ${r.runsOn}, page ${COMMANDS[r.name as CommandName].queue}`);
  assert.deepEqual(wrongQueue, []);
});

test('every argument a native command reads is in the page map with its kind, and the page sends no other', () => {
  const { rows, fns } = nativeSources();
  const faults: string[] = [];
  for (const row of rows) {
    if (!(row.name in COMMANDS)) continue;
    const name = row.name as CommandName;
    const read = argumentReads(fns, row.fns);
    faults.push(...read.unsure.map((u) => `${name}: ${u}`));
    const page = pageArgs(name);
    for (const [arg, kinds] of read.args) {
      const spec = page[arg];
      if (!spec) faults.push(`${name}: reads "${arg}", which the page map lacks`);
      for (const kind of kinds) {
        if (spec && kind !== 'direct' && kind !== kindOf(spec))
          faults.push(`${name}: reads "${arg}" as ${kind}, the page map says ${kindOf(spec)}`);
      }
    }
    for (const arg of Object.keys(page)) {
      if (!read.args.has(arg)) faults.push(`${name}: the page map has "${arg}", which the command never reads`);
    }
  }
  assert.deepEqual(faults, []);
});

test('no argument is named like the envelope the bridge puts around it', () => {
  const clashes = (Object.keys(COMMANDS) as CommandName[]).filter((n) => 'op' in pageArgs(n) || 'id' in pageArgs(n));
  assert.deepEqual(clashes, []);
});

test('the typed call refuses what the map does not allow', () => {
  const b = new Bridge(null);
  // Never run: the page's type check fails when any of these lines type-checks.
  const refused = () => {
    // @ts-expect-error a command the native table lacks
    void b.call('nope');
    // @ts-expect-error a needed argument left out
    void b.call('read', {});
    // @ts-expect-error an argument of another kind
    void b.call('simPin', { pin: '3', drive: 'low' });
    // @ts-expect-error an argument the command does not read
    void b.call('ls', { path: 'a', deep: true });
    // @ts-expect-error a command that never answers cannot be waited for
    void b.call('openWork');
    // @ts-expect-error a needed argument left out of a command only sent
    b.fire('openUrl');
    // @ts-expect-error a reply key the command never sets
    void b.call('read', { path: 'a' }).then((r) => r.files);
  };
  assert.equal(typeof refused, 'function');
});

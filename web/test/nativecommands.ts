// Reads the native command table and what each command reads from the page's message, from
// the bridge's C++ sources. It relies on the way those sources are written (clang-format's
// layout, arguments read by name):
//  - a row of the table is `{ "name", RunsOn::Place, function[, queuedFunction] }`;
//  - a function's body starts with a `{` line and ends with a `}` line, both at the line's
//    start (namespaces are not indented);
//  - an argument is read as `argText(msg, "key")` (or argInt, argNumber, argBool, argTexts),
//    or straight from the message as `msg.find("key")`, always by a literal name.
// A command reads what its function reads and what every function of the bridge it names
// reads (the file that defines the readers themselves is left out). Where the message goes
// anywhere else (a name that is no literal, a function outside the sources read), the
// command is reported as unsure rather than guessed at.

/** How the native side reads an argument; "direct" is read from the message by hand. */
export type NativeKind = 'text' | 'int' | 'number' | 'bool' | 'texts' | 'direct';

export interface NativeRow {
  name: string;
  /** The place after `RunsOn::`. */
  runsOn: string;
  /** The row's functions: the command, and the one told of queued calls when there is one. */
  fns: string[];
}

export interface NativeFunction {
  name: string;
  file: string;
  /** The body without comments. */
  code: string;
  /** The same with the inside of every literal blanked, index for index. */
  bare: string;
}

export interface ReadArgs {
  /** Each argument with the kinds it is read as. */
  args: Map<string, Set<NativeKind>>;
  /** Why the reading may be incomplete, one line each. */
  unsure: string[];
}

const READERS: Record<string, NativeKind> = {
  argText: 'text',
  argInt: 'int',
  argNumber: 'number',
  argBool: 'bool',
  argTexts: 'texts',
};

/** Drops comments; `bare` also blanks the inside of string and character literals. */
export function stripComments(src: string): { code: string; bare: string } {
  let code = '';
  let bare = '';
  const blank = (text: string) => text.replace(/[^\n]/g, ' ');
  let i = 0;
  while (i < src.length) {
    const c = src[i]!;
    const next = src[i + 1];
    if (c === '/' && next === '/') {
      const end = src.indexOf('\n', i);
      const j = end < 0 ? src.length : end;
      code += blank(src.slice(i, j));
      bare += blank(src.slice(i, j));
      i = j;
    } else if (c === '/' && next === '*') {
      const end = src.indexOf('*/', i + 2);
      const j = end < 0 ? src.length : end + 2;
      code += blank(src.slice(i, j));
      bare += blank(src.slice(i, j));
      i = j;
    } else if (c === 'R' && next === '"' && !/\w/.test(src[i - 1] ?? '')) {
      const open = src.indexOf('(', i + 2);
      const delimiter = src.slice(i + 2, open);
      const close = src.indexOf(')' + delimiter + '"', open);
      const j = close < 0 ? src.length : close + delimiter.length + 2;
      code += src.slice(i, j);
      bare += 'R"' + blank(src.slice(i + 2, j - 1)) + '"';
      i = j;
    } else if (c === '"' || (c === "'" && !/[0-9a-fA-F]/.test(src[i - 1] ?? ''))) {
      // A quote after a digit is a digit separator (1'000), no character literal.
      let j = i + 1;
      while (j < src.length && src[j] !== c && src[j] !== '\n') j += src[j] === '\\' ? 2 : 1;
      j = Math.min(j + 1, src.length);
      code += src.slice(i, j);
      bare += c + blank(src.slice(i + 1, j - 1)) + src.slice(j - 1, j);
      i = j;
    } else {
      code += c;
      bare += c;
      i++;
    }
  }
  return { code, bare };
}

/** The rows of the command table in `kCommands` of command_table.cpp. */
export function tableRows(tableCpp: string): NativeRow[] {
  const { code } = stripComments(tableCpp);
  const table = /\bkCommands\s*\[\s*\]\s*=\s*\{([\s\S]*?)\n\s*\};/.exec(code);
  if (!table) throw new Error('no kCommands table in command_table.cpp');
  const rows: NativeRow[] = [];
  const entries = table[1]!.split('\n').map((l) => l.trim()).filter(Boolean);
  for (const entry of entries) {
    const m = /^\{\s*"([^"]*)"\s*,\s*RunsOn::(\w+)\s*,\s*(\w+)\s*(?:,\s*(\w+)\s*)?\},?$/.exec(entry);
    if (!m) throw new Error(`a row of kCommands in an unknown form: ${entry}`);
    rows.push({ name: m[1]!, runsOn: m[2]!, fns: m[4] ? [m[3]!, m[4]] : [m[3]!] });
  }
  return rows;
}

/** The name a signature defines: the identifier before its first "(" outside template brackets. */
function definedName(signature: string): string | null {
  let depth = 0;
  for (let i = 0; i < signature.length; i++) {
    const c = signature[i];
    if (c === '<') depth++;
    else if (c === '>') depth = Math.max(0, depth - 1);
    else if (c === '(' && depth === 0) {
      const m = /([A-Za-z_]\w*)\s*$/.exec(signature.slice(0, i));
      return m ? m[1]! : null;
    }
  }
  return null;
}

/** Every function defined at the top level of a source file. */
export function functionsOf(source: string, file: string): NativeFunction[] {
  const { code, bare } = stripComments(source);
  const lines = code.split('\n');
  const bareLines = bare.split('\n');
  const found: NativeFunction[] = [];
  for (let i = 0; i < lines.length; i++) {
    if (!/^\{\s*$/.test(lines[i]!)) continue;
    let start = i;
    while (start > 0) {
      const line = lines[start - 1]!.trim();
      if (!line || line.startsWith('#') || /[;{}]$/.test(line)) break;
      start--;
    }
    const name = definedName(lines.slice(start, i).join(' '));
    let end = i + 1;
    while (end < lines.length && !/^\}/.test(lines[end]!)) end++;
    if (name) {
      found.push({
        name,
        file,
        code: lines.slice(i, end + 1).join('\n'),
        bare: bareLines.slice(i, end + 1).join('\n'),
      });
    }
    i = end;
  }
  return found;
}

/** The identifier whose call holds index `at` of `bare` as an argument, or null when none does. */
function enclosingCall(bare: string, at: number): string | null {
  let depth = 0;
  for (let i = at - 1; i >= 0; i--) {
    const c = bare[i];
    if (c === ')') depth++;
    else if (c === '(') {
      if (depth === 0) {
        const m = /([A-Za-z_]\w*)\s*$/.exec(bare.slice(0, i));
        return m ? m[1]! : null;
      }
      depth--;
    } else if ((c === ';' || c === '{' || c === '}') && depth === 0) return null;
  }
  return null;
}

/** The arguments the functions named `roots` read from the message, following the calls among `fns`. */
export function argumentReads(fns: readonly NativeFunction[], roots: readonly string[]): ReadArgs {
  // The file that holds the reading rule (argText and its helpers) is the rule, not a command.
  const ruleFiles = new Set(fns.filter((f) => f.name in READERS).map((f) => f.file));
  const byName = new Map<string, NativeFunction[]>();
  for (const f of fns) {
    if (ruleFiles.has(f.file)) continue;
    byName.set(f.name, [...(byName.get(f.name) ?? []), f]);
  }
  const args = new Map<string, Set<NativeKind>>();
  const unsure: string[] = [];
  const add = (key: string, kind: NativeKind) => args.set(key, (args.get(key) ?? new Set()).add(kind));
  const seen = new Set<string>();
  const todo = roots.filter((r) => {
    if (!byName.has(r)) unsure.push(`no definition of ${r} found`);
    return byName.has(r);
  });
  while (todo.length) {
    const name = todo.pop()!;
    if (seen.has(name)) continue;
    seen.add(name);
    for (const f of byName.get(name)!) {
      const where = `${name} (${f.file})`;
      for (const m of f.code.matchAll(/\b(arg(?:Text|Int|Number|Bool|Texts))\s*\(\s*[^,()]*,\s*([^)]*)\)/g)) {
        const literal = /^"(\w+)"\s*$/.exec(m[2]!);
        if (literal) add(literal[1]!, READERS[m[1]!]!);
        else unsure.push(`${where} reads an argument by a name that is no literal: ${m[0]}`);
      }
      // Every mention of the message: read by a literal name, or handed to a function read here.
      for (const m of f.bare.matchAll(/\bmsg\b/g)) {
        const at = m.index!;
        const after = f.code.slice(at + 3);
        const direct = /^\s*(?:\.\s*(?:find|contains|value|at|count)\s*\(\s*|\[\s*)"(\w+)"/.exec(after);
        if (direct) {
          add(direct[1]!, 'direct');
          continue;
        }
        if (/^\s*\.\s*(?:end|begin|is_object)\s*\(\s*\)/.test(after)) continue;
        const callee = enclosingCall(f.bare, at);
        if (callee && (callee in READERS || byName.has(callee))) continue;
        const line = f.code.slice(f.code.lastIndexOf('\n', at) + 1, f.code.indexOf('\n', at)).trim();
        unsure.push(`${where} hands the message on where it is not followed: ${line}`);
      }
      for (const m of f.bare.matchAll(/\b[A-Za-z_]\w*\b/g)) {
        if (byName.has(m[0]) && !seen.has(m[0])) todo.push(m[0]);
      }
    }
  }
  return { args, unsure };
}

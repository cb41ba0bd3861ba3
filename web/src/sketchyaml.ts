// The board and port remembered per sketch, in the sketch folder's sketch.yaml under the
// tool's own top-level keys `default_fqbn` and `default_port`, so the command-line tool
// sees the same choice. Everything else in the file (profiles, comments) is kept as it is.

export interface SketchDefaults {
  fqbn: string;
  port: string;
}

const KEYS = { fqbn: 'default_fqbn', port: 'default_port' } as const;

const BOM = '\uFEFF';

// A quoted scalar and what may follow it on the line: spaces, then a comment.
const DOUBLE = /^"((?:[^"\\]|\\.)*)"\s*(?:#.*)?$/;
const SINGLE = /^'((?:[^']|'')*)'\s*(?:#.*)?$/;

function unquote(v: string): string {
  const s = v.trim();
  const d = DOUBLE.exec(s);
  if (d) {
    try {
      return JSON.parse(`"${d[1]}"`) as string;
    } catch {
      return d[1]!;
    }
  }
  const q = SINGLE.exec(s);
  if (q) return q[1]!.replace(/''/g, "'");
  // A plain value ends where a comment begins.
  return s.replace(/(^|\s+)#.*$/, '');
}

function topLevel(line: string): [string, string] | null {
  const m = /^([A-Za-z_][A-Za-z0-9_-]*)\s*:(?:\s+(.*))?$/.exec(line.replace(/\r$/, ''));
  return m ? [m[1]!, m[2] ?? ''] : null;
}

/** Reads the two keys; absent keys read as "". */
export function readSketchYaml(text: string): SketchDefaults {
  const out: SketchDefaults = { fqbn: '', port: '' };
  // A byte-order mark some editors write is not part of the first key.
  for (const line of (text.startsWith(BOM) ? text.slice(1) : text).split('\n')) {
    const kv = topLevel(line);
    if (!kv) continue;
    if (kv[0] === KEYS.fqbn) out.fqbn = unquote(kv[1]);
    else if (kv[0] === KEYS.port) out.port = unquote(kv[1]);
  }
  return out;
}

function quote(v: string): string {
  // Plain when it cannot be mistaken for other YAML; otherwise a double-quoted string.
  return /^[A-Za-z0-9_./:=,@+-]+$/.test(v) && !/^[-:]/.test(v) ? v : JSON.stringify(v);
}

/**
 * `text` with the two keys set to `values`: existing lines are replaced in place, missing
 * ones appended, and a key whose value is "" is removed.
 */
export function writeSketchYaml(text: string, values: SketchDefaults): string {
  // The file's byte-order mark, if it has one, stays in front of the first line.
  const bom = text.startsWith(BOM) ? BOM : '';
  const body = text.slice(bom.length);
  const lines = body === '' ? [] : body.replace(/\n$/, '').split('\n');
  const wanted: Record<string, string> = { [KEYS.fqbn]: values.fqbn, [KEYS.port]: values.port };
  const done = new Set<string>();
  const out: string[] = [];
  for (const line of lines) {
    const kv = topLevel(line);
    if (kv && kv[0] in wanted) {
      if (done.has(kv[0])) continue; // a repeated key: keep only the first
      done.add(kv[0]);
      if (wanted[kv[0]] !== '') out.push(`${kv[0]}: ${quote(wanted[kv[0]]!)}`);
      continue;
    }
    out.push(line);
  }
  for (const key of [KEYS.fqbn, KEYS.port]) {
    if (!done.has(key) && wanted[key] !== '') out.push(`${key}: ${quote(wanted[key]!)}`);
  }
  return out.length ? bom + out.join('\n') + '\n' : '';
}

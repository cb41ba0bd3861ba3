// The tool's JSON answers, read in both the current shapes (objects holding
// "detected_ports", "boards", "platforms") and the older top-level arrays.

import { errorText } from './commands';

export interface BoardRef {
  name: string;
  fqbn: string;
}

export interface DetectedPort {
  address: string;
  label: string;
  protocol: string;
  vid: string;
  pid: string;
  serial: string;
  boards: BoardRef[];
}

export interface InstalledCore {
  id: string;
  version: string;
  name: string;
  /** The newest version the tool knows of, "" when it did not say. */
  latest?: string;
}

function obj(v: unknown): Record<string, unknown> | null {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '';
}

function list(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

/** Parses JSON text, or null when it is not JSON. */
export function parseJson(out: unknown): unknown {
  if (typeof out !== 'string') return out ?? null;
  const s = out.trim();
  if (!s) return null;
  try {
    return JSON.parse(s);
  } catch {
    // Some versions print a notice line before the JSON document.
    const start = s.search(/[[{]/);
    if (start > 0) {
      try {
        return JSON.parse(s.slice(start));
      } catch {
        return null;
      }
    }
    return null;
  }
}

function boardRefs(v: unknown): BoardRef[] {
  const out: BoardRef[] = [];
  for (const b of list(v)) {
    const o = obj(b);
    if (!o) continue;
    const fqbn = text(o.fqbn ?? o.FQBN);
    const name = text(o.name);
    if (fqbn || name) out.push({ name: name || fqbn, fqbn });
  }
  return out;
}

/** `board list --format json`. */
export function parseBoardList(json: unknown): DetectedPort[] {
  const root = obj(json);
  const entries = root ? list(root.detected_ports ?? root.ports) : list(json);
  const out: DetectedPort[] = [];
  for (const e of entries) {
    const o = obj(e);
    if (!o) continue;
    // Current: {port: {...}, matching_boards: [...]}; oldest: the port's keys at the top
    // with "boards".
    const port = obj(o.port) ?? o;
    const props = obj(port.properties) ?? {};
    const address = text(port.address);
    if (!address) continue;
    out.push({
      address,
      label: text(port.label) || address,
      protocol: text(port.protocol),
      vid: normaliseId(text(props.vid ?? port.vid)),
      pid: normaliseId(text(props.pid ?? port.pid)),
      serial: text(props.serialNumber ?? port.serial_number),
      boards: boardRefs(o.matching_boards ?? o.boards),
    });
  }
  return out;
}

/** `board listall --format json`: every board of the installed packages, sorted by name. */
export function parseBoardListAll(json: unknown): BoardRef[] {
  const root = obj(json);
  const boards = boardRefs(root ? root.boards : json).filter((b) => b.fqbn);
  boards.sort((a, b) => a.name.localeCompare(b.name, 'en', { sensitivity: 'base' }));
  return boards;
}

/** `core list --format json`: the installed board packages. */
export function parseCoreList(json: unknown): InstalledCore[] {
  const root = obj(json);
  const entries = root ? list(root.platforms) : list(json);
  const out: InstalledCore[] = [];
  for (const e of entries) {
    const o = obj(e);
    if (!o) continue;
    const id = text(o.id ?? o.ID);
    if (!id) continue;
    const release = obj(obj(o.releases)?.[text(o.installed_version)]);
    const latest = text(o.latest_version ?? o.latest ?? o.Latest);
    out.push({
      id,
      version: text(o.installed_version ?? o.installed ?? o.Installed),
      name: text(o.name ?? o.Name ?? release?.name),
      ...(latest ? { latest } : {}),
    });
  }
  return out;
}

/** The package ("vendor:arch") a board id belongs to. */
export function coreOf(fqbn: string): string {
  const parts = fqbn.split(':');
  return parts.length >= 2 && parts[0] && parts[1] ? parts[0] + ':' + parts[1] : '';
}

/** "0x2341", "2341" and "0X2341" all read as "0x2341". */
export function normaliseId(id: string): string {
  const s = id.trim().toLowerCase().replace(/^0x/, '');
  return /^[0-9a-f]{1,4}$/.test(s) ? '0x' + s.padStart(4, '0') : '';
}

/** The version text of the tool from "info"'s "cliVersion" (its `version --json` output). */
export function toolVersion(cliVersion: unknown): string {
  const v = obj(parseJson(cliVersion));
  return v ? text(v.VersionString ?? v.version) : '';
}

/** Names for the ports: the board seen on it, else the USB device with the same ids. */
export function portNames(detected: readonly DetectedPort[], usb: unknown): Map<string, string> {
  const names = new Map<string, string>();
  const devices = Array.isArray(usb) ? (usb as Record<string, unknown>[]) : [];
  for (const d of detected) {
    const board = d.boards.find((b) => b.name)?.name;
    const device = devices.find(
      (u) => u && typeof u === 'object' && String(u.vid).toLowerCase() === d.vid && String(u.pid).toLowerCase() === d.pid && d.vid !== ''
        && (!d.serial || !u.serial || u.serial === d.serial),
    );
    const name = board ?? (device && typeof device.name === 'string' && device.name ? device.name : '');
    if (name) names.set(d.address, name);
  }
  return names;
}

/** A library as `lib search` reports it. */
export interface LibraryFound {
  name: string;
  author: string;
  sentence: string;
  latest: string;
  /** Every version that can be installed, oldest first. */
  versions: string[];
}

/** A library as `lib list` reports it. */
export interface LibraryInstalled {
  name: string;
  version: string;
  author: string;
  sentence: string;
  /** Absolute paths of its example folders. */
  examples: string[];
  /** "user", "ide_builtin", "platform", …; "" when not told. */
  location: string;
}

/** A board package as `core search` reports it. */
export interface CoreFound {
  id: string;
  name: string;
  latest: string;
  /** "" when not installed. */
  installed: string;
}

function comparePart(x: string, y: string): number {
  const nx = /^\d+$/.test(x) ? Number(x) : NaN;
  const ny = /^\d+$/.test(y) ? Number(y) : NaN;
  if (!Number.isNaN(nx) && !Number.isNaN(ny)) return nx - ny;
  // A number before a word, as in pre-release labels (1.0.0-1 before 1.0.0-alpha).
  if (!Number.isNaN(nx)) return -1;
  if (!Number.isNaN(ny)) return 1;
  return x < y ? -1 : x > y ? 1 : 0;
}

function compareParts(pa: string[], pb: string[]): number {
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i];
    const y = pb[i];
    if (x === y) continue;
    // Fewer parts first when the rest is the same (1.2 before 1.2.0, beta before beta.2).
    if (x === undefined) return -1;
    if (y === undefined) return 1;
    const c = comparePart(x, y);
    if (c !== 0) return c;
  }
  return 0;
}

/**
 * Versions in the order of semantic versioning: 1.2.10 after 1.2.9, a pre-release before
 * its release (1.0.0-beta before 1.0.0), pre-release labels part by part (beta.2 before
 * beta.11), build labels after "+" not counted.
 */
export function compareVersions(a: string, b: string): number {
  const split = (v: string): [string[], string[] | null] => {
    const core = v.split('+', 1)[0]!;
    const dash = core.indexOf('-');
    return dash < 0 ? [core.split('.'), null] : [core.slice(0, dash).split('.'), core.slice(dash + 1).split('.')];
  };
  const [ca, pa] = split(a);
  const [cb, pb] = split(b);
  const c = compareParts(ca, cb);
  if (c !== 0) return c;
  if (pa === null || pb === null) return pa === pb ? 0 : pa === null ? 1 : -1;
  return compareParts(pa, pb);
}

/**
 * `lib search --format json`: {"libraries": [...]} (current), or a top-level array (older).
 * A library's details are in "latest" or in its newest release; older versions named the
 * releases only.
 */
export function parseLibSearch(json: unknown): LibraryFound[] {
  const root = obj(json);
  const entries = root ? list(root.libraries) : list(json);
  const out: LibraryFound[] = [];
  for (const e of entries) {
    const o = obj(e);
    if (!o) continue;
    const name = text(o.name ?? o.Name);
    if (!name) continue;
    const releases = obj(o.releases ?? o.Releases) ?? {};
    const versions = [...new Set([...list(o.available_versions).map(text), ...Object.keys(releases)].filter(Boolean))];
    versions.sort(compareVersions);
    const latest = obj(o.latest ?? o.Latest) ?? obj(releases[versions[versions.length - 1] ?? '']) ?? {};
    const latestVersion = text(latest.version ?? latest.Version) || (versions[versions.length - 1] ?? '');
    if (latestVersion && !versions.includes(latestVersion)) versions.push(latestVersion);
    out.push({
      name,
      author: text(latest.author ?? latest.Author),
      sentence: text(latest.sentence ?? latest.Sentence),
      latest: latestVersion,
      versions,
    });
  }
  return out;
}

/**
 * `lib list --format json`: {"installed_libraries": [{library, release}]} (current), or a
 * top-level array of the same entries (older).
 */
export function parseLibList(json: unknown): LibraryInstalled[] {
  const root = obj(json);
  const entries = root ? list(root.installed_libraries ?? root.libraries) : list(json);
  const out: LibraryInstalled[] = [];
  for (const e of entries) {
    const o = obj(e);
    if (!o) continue;
    const lib = obj(o.library) ?? o;
    const name = text(lib.name ?? lib.Name);
    if (!name) continue;
    out.push({
      name,
      version: text(lib.version ?? lib.Version ?? obj(o.release)?.version),
      author: text(lib.author ?? lib.Author),
      sentence: text(lib.sentence ?? lib.Sentence),
      examples: list(lib.examples ?? lib.Examples).map(text).filter((p) => p.startsWith('/')),
      location: text(lib.location ?? lib.Location),
    });
  }
  return out;
}

/**
 * `core search --format json`: {"platforms": [...]} (current, names in the releases), or a
 * top-level array with "ID", "Latest", "Installed", "Name" (older).
 */
export function parseCoreSearch(json: unknown): CoreFound[] {
  const root = obj(json);
  const entries = root ? list(root.platforms) : list(json);
  const out: CoreFound[] = [];
  for (const e of entries) {
    const o = obj(e);
    if (!o) continue;
    const id = text(o.id ?? o.ID);
    if (!id) continue;
    const releases = obj(o.releases) ?? {};
    const newest = Object.keys(releases).sort(compareVersions).pop() ?? '';
    const latest = text(o.latest_version ?? o.latest ?? o.Latest) || newest;
    const release = obj(releases[latest]) ?? obj(releases[newest]);
    out.push({
      id,
      name: text(o.name ?? o.Name ?? release?.name) || id,
      latest,
      installed: text(o.installed_version ?? o.installed ?? o.Installed),
    });
  }
  return out;
}

/** The extra package index addresses in `config dump --format json` (inside "config" in newer versions). */
export function parseAdditionalUrls(json: unknown): string[] {
  const root = obj(json);
  const config = obj(root?.config) ?? root;
  const urls = obj(config?.board_manager)?.additional_urls;
  if (typeof urls === 'string') return urls ? [urls] : [];
  return list(urls).map(text).filter(Boolean);
}

/**
 * The tool's own words when a run failed: the lines of its error output that say what went
 * wrong, else its last line of output.
 */
export function toolError(reply: Record<string, unknown>): string {
  const refused = errorText(reply);
  if (refused) return refused;
  const lines = (s: unknown) => (typeof s === 'string' ? s.split('\n').map((l) => l.trim()).filter(Boolean) : []);
  const err = lines(reply.err);
  const said = err.filter((l) => /^error\b/i.test(l));
  if (said.length) return said.join('\n');
  if (err.length) return err.slice(-3).join('\n');
  return lines(reply.out).slice(-1)[0] ?? '';
}

/** Whether a failed library run asks for the library index first. */
export function needsLibIndex(reply: Record<string, unknown>): boolean {
  const all = `${typeof reply.err === 'string' ? reply.err : ''}\n${typeof reply.out === 'string' ? reply.out : ''}`;
  return /library[_ ]index|update-index/i.test(all);
}

/**
 * The libraries of a `lib search --format json` answer, or null when the answer is not a
 * JSON document of that shape (cut, garbled or empty): never an empty list in its place.
 */
export function parseLibSearchAnswer(out: unknown): LibraryFound[] | null {
  const json = parseJson(out);
  const root = obj(json);
  if (Array.isArray(json)) return parseLibSearch(json);
  if (!root) return null;
  // An answer without a list is a search that found nothing (the tool leaves the key out then).
  if (root.libraries !== undefined && !Array.isArray(root.libraries)) return null;
  return parseLibSearch(json);
}

/** Whether the tool refused a flag it does not have (an older version). */
export function unknownFlag(reply: Record<string, unknown>, flag: string): boolean {
  const all = `${typeof reply.err === 'string' ? reply.err : ''}\n${typeof reply.out === 'string' ? reply.out : ''}`;
  return /unknown flag/i.test(all) && all.includes(flag);
}

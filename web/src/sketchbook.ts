// The sketches of the work folder, as "sketches" lists them, and the files of one sketch.
import { dirname, isSourceFile } from './paths';

export interface FileEntry {
  path: string;
  dir: boolean;
  size: number;
  t: number;
}

export interface SketchEntry {
  /** The sketch folder, page path. */
  path: string;
  name: string;
  /** Newest modification time of its files, seconds. */
  t: number;
}

/** The "files" of an "ls" reply, keeping only well-formed entries. */
export function fileEntries(reply: { [key: string]: unknown }): FileEntry[] {
  if (!Array.isArray(reply.files)) return [];
  const out: FileEntry[] = [];
  for (const f of reply.files) {
    if (!f || typeof f !== 'object') continue;
    const e = f as Record<string, unknown>;
    if (typeof e.path !== 'string' || !e.path) continue;
    out.push({ path: e.path, dir: e.dir === true, size: Number(e.size) || 0, t: Number(e.t) || 0 });
  }
  return out;
}

/** The sketchbook as "sketches" answers: every sketch, the other names of the work folder's top level. */
export interface SketchList {
  sketches: SketchEntry[];
  /** Names of the top level that are no sketches: a new sketch must not take them. */
  taken: string[];
  /** False when the work folder holds more than the native side reads; the list is then cut. */
  complete: boolean;
}

const isDigit = (c: number) => c >= 48 && c <= 57;

/**
 * Names in the order people expect: runs of digits by their value (Sketch2 before Sketch10),
 * other characters by code point without case (which is dictionary order for Hangul
 * syllables). Cheap enough to sort ten thousand names within a frame, where a collator is not.
 */
export function compareNames(a: string, b: string): number {
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(j);
    if (isDigit(x) && isDigit(y)) {
      let ei = i;
      let ej = j;
      while (ei < a.length && isDigit(a.charCodeAt(ei))) ei++;
      while (ej < b.length && isDigit(b.charCodeAt(ej))) ej++;
      let si = i;
      let sj = j;
      while (si < ei - 1 && a.charCodeAt(si) === 48) si++;
      while (sj < ej - 1 && b.charCodeAt(sj) === 48) sj++;
      const byLength = ei - si - (ej - sj);
      if (byLength) return byLength;
      for (; si < ei; si++, sj++) {
        const d = a.charCodeAt(si) - b.charCodeAt(sj);
        if (d) return d;
      }
      i = ei;
      j = ej;
      continue;
    }
    const lx = x >= 65 && x <= 90 ? x + 32 : x;
    const ly = y >= 65 && y <= 90 ? y + 32 : y;
    if (lx !== ly) return lx - ly;
    i++;
    j++;
  }
  return a.length - i - (b.length - j) || (a < b ? -1 : a > b ? 1 : 0);
}

/** Newest first, then by name (Sketch2 before Sketch10). */
export function sortSketches(list: SketchEntry[]): SketchEntry[] {
  return list.sort((a, b) => b.t - a.t || compareNames(a.name, b.name) || compareNames(a.path, b.path));
}

/** The sketchbook from a "sketches" reply (its "paths" with their times "t"), keeping only well-formed entries; newest first. */
export function sketchList(reply: { [key: string]: unknown }): SketchList {
  const sketches: SketchEntry[] = [];
  const paths = Array.isArray(reply.paths) ? reply.paths : [];
  const times = Array.isArray(reply.t) ? reply.t : [];
  for (let i = 0; i < paths.length; i++) {
    const path = paths[i];
    if (typeof path !== 'string' || !path) continue;
    sketches.push({ path, name: path.slice(path.lastIndexOf('/') + 1), t: Number(times[i]) || 0 });
  }
  const taken = Array.isArray(reply.taken) ? reply.taken.filter((n): n is string => typeof n === 'string') : [];
  return { sketches: sortSketches(sketches), taken, complete: reply.complete !== false };
}

/** Folds text for searching: composed, lower-case. */
export function searchKey(text: string): string {
  return text.normalize('NFC').toLowerCase();
}

/**
 * The sketches whose path holds every word of `query` (any case); all of them for an empty
 * query. `keys`, when given, holds each sketch's `searchKey` of its path, worked out once.
 */
export function filterSketches(list: readonly SketchEntry[], query: string, keys?: readonly string[]): readonly SketchEntry[] {
  const words = searchKey(query).split(/\s+/).filter(Boolean);
  if (!words.length) return list;
  return list.filter((s, i) => {
    const key = keys?.[i] ?? searchKey(s.path);
    return words.every((w) => key.includes(w));
  });
}

/** The source files of one sketch from a listing of its folder: its own files and those under src/. */
export function sketchFiles(sketch: string, entries: readonly FileEntry[]): string[] {
  const prefix = sketch ? sketch + '/' : '';
  return entries
    .filter((e) => !e.dir && e.path.startsWith(prefix) && isSourceFile(e.path))
    .map((e) => e.path)
    .filter((p) => {
      const rest = p.slice(prefix.length);
      return !rest.includes('/') || rest.startsWith('src/');
    });
}

/** The sketch a file belongs to, given the sketch folders known: its folder, or the one above src/. */
export function sketchOfFile(file: string, isSketch: (folder: string) => boolean): string | null {
  let d = dirname(file);
  for (let i = 0; i < 8 && d; i++) {
    if (isSketch(d)) return d;
    d = dirname(d);
  }
  return null;
}

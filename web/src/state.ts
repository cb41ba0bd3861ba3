// The workshop's state: one plain object replaced as a whole on every change (never
// mutated), with pure transitions that the panels call and the tests check.
import type { Diagnostic, SizeSummary } from './diagnostics';
import { basename, extension, mainFile } from './paths';
import type { SketchList } from './sketchbook';
import type { BoardRef, DetectedPort } from './tooljson';

export type BuildKind = 'compile' | 'upload';

export interface BuildResult {
  kind: BuildKind;
  ok: boolean;
  ms: number;
  diagnostics: Diagnostic[];
  size: SizeSummary | null;
  stopped?: boolean;
  monitorReopened?: boolean;
}

export interface PortChoice {
  address: string;
  /** A name for people: the board or USB device seen on it, else the address. */
  label: string;
  /** False for a remembered port that is not in today's list. */
  connected: boolean;
}

export interface BoardChoice {
  fqbn: string;
  name: string;
}

export interface ToolState {
  checked: boolean;
  found: boolean;
  path: string;
  version: string;
}

/** What keeps the workshop busy: a build, an upload, board package or library work, getting the tool. */
export type Busy = '' | 'compile' | 'upload' | 'core' | 'cores' | 'lib' | 'getCli';

export interface WorkshopState {
  tool: ToolState;
  /** The open sketch folder (page path), or null. */
  sketch: string | null;
  /** Open tabs, page paths, in tab order. */
  files: string[];
  /** The shown tab. */
  file: string | null;
  /** Tabs with unsaved edits. */
  dirty: string[];
  board: BoardChoice | null;
  port: PortChoice | null;
  /** The ports seen now. */
  ports: PortChoice[];
  /** What runs, or "" when nothing does. */
  busy: Busy;
  build: BuildResult | null;
  /** The work folder's sketches as last listed. */
  sketchbook: SketchList;
  /** Every board the installed packages know. */
  boards: BoardRef[];
  /** True until the first list of boards is in, and while it is asked for again. */
  boardsLoading: boolean;
  /** The ports where the tool last found boards, with the boards it saw on each. */
  detected: DetectedPort[];
  /** The simulated board's port among `ports`, or "". */
  simPort: string;
  /** The open sketch's sketch.yaml as read or last written ("" when it has none). */
  sketchYaml: string;
}

export const initialState: WorkshopState = {
  tool: { checked: false, found: false, path: '', version: '' },
  sketch: null,
  files: [],
  file: null,
  dirty: [],
  board: null,
  port: null,
  ports: [],
  busy: '',
  build: null,
  sketchbook: { sketches: [], taken: [], complete: true },
  boards: [],
  boardsLoading: true,
  detected: [],
  simPort: '',
  sketchYaml: '',
};

/** Whether compile and upload can start now. */
export function canBuild(s: WorkshopState): boolean {
  return !s.busy && !!s.sketch && !(s.tool.checked && !s.tool.found);
}

/** Whether a port of a real board is seen (the simulator's own port does not count). */
export function boardPortsSeen(s: WorkshopState): boolean {
  return s.ports.some((p) => p.address !== s.simPort);
}

const ORDER: Record<string, number> = { '.ino': 0, '.h': 1, '.hpp': 1, '.cpp': 2, '.c': 2 };

/** Tab order: the main file, the other .ino files, then headers, then sources, by name. */
export function sortTabs(sketch: string | null, files: readonly string[]): string[] {
  const main = sketch ? mainFile(sketch) : '';
  return [...files].sort((a, b) => {
    if (a === main) return -1;
    if (b === main) return 1;
    const d = (ORDER[extension(a)] ?? 3) - (ORDER[extension(b)] ?? 3);
    return d !== 0 ? d : a.localeCompare(b);
  });
}

/** A sketch opened with its files, showing `file` (default: the main file). */
export function openSketch(s: WorkshopState, sketch: string | null, files: string[], file?: string): WorkshopState {
  const tabs = sortTabs(sketch, files);
  const shown = file && tabs.includes(file) ? file : (tabs[0] ?? null);
  return { ...s, sketch, files: tabs, file: shown, dirty: [], build: null };
}

export function showFile(s: WorkshopState, file: string): WorkshopState {
  return s.files.includes(file) ? { ...s, file } : s;
}

export function addFile(s: WorkshopState, file: string): WorkshopState {
  if (s.files.includes(file)) return { ...s, file };
  return { ...s, files: sortTabs(s.sketch, [...s.files, file]), file };
}

export function setDirty(s: WorkshopState, file: string, dirty: boolean): WorkshopState {
  const has = s.dirty.includes(file);
  if (has === dirty) return s;
  return { ...s, dirty: dirty ? [...s.dirty, file] : s.dirty.filter((f) => f !== file) };
}

/**
 * Today's ports: each takes the label that `names` gives it; a chosen port that is not in
 * the list stays chosen, marked as not connected, until the user picks another.
 */
export function setPorts(s: WorkshopState, addresses: readonly string[], names: ReadonlyMap<string, string>): WorkshopState {
  const ports = addresses.map((a) => ({ address: a, label: names.get(a) || basename(a), connected: true }));
  let port = s.port;
  if (port) {
    const now = ports.find((p) => p.address === port!.address);
    port = now ?? { ...port, connected: false, label: port.label || basename(port.address) };
  }
  return { ...s, ports, port };
}

export function choosePort(s: WorkshopState, address: string): WorkshopState {
  if (!address) return { ...s, port: null };
  const now = s.ports.find((p) => p.address === address);
  return { ...s, port: now ?? { address, label: basename(address), connected: false } };
}

/** What MRV.CMDS.state() reports. */
export function snapshot(s: WorkshopState, output: string): Record<string, unknown> {
  return {
    page: 'workshop',
    tool: s.tool.found,
    sketch: s.sketch ?? '',
    file: s.file ?? '',
    files: [...s.files],
    dirty: [...s.dirty],
    board: s.board?.fqbn ?? '',
    port: s.port?.address ?? '',
    busy: s.busy,
    build: s.build
      ? {
          kind: s.build.kind,
          ok: s.build.ok,
          ms: s.build.ms,
          diagnostics: s.build.diagnostics.map((d) => ({ ...d })),
          size: s.build.size,
          ...(s.build.stopped ? { stopped: true } : {}),
          ...(s.build.monitorReopened ? { monitorReopened: true } : {}),
        }
      : null,
    output,
  };
}

type Listener = (s: WorkshopState, previous: WorkshopState) => void;

/** Holds the state; every change goes through `update`, listeners see old and new. */
export class Store {
  private listeners: Listener[] = [];
  constructor(private current: WorkshopState = initialState) {}

  get state(): WorkshopState {
    return this.current;
  }

  update(change: (s: WorkshopState) => WorkshopState): void {
    const previous = this.current;
    const next = change(previous);
    if (next === previous) return;
    this.current = next;
    for (const l of this.listeners) l(next, previous);
  }

  subscribe(l: Listener): () => void {
    this.listeners.push(l);
    return () => {
      this.listeners = this.listeners.filter((x) => x !== l);
    };
  }
}

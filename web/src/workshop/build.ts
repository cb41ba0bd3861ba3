// Compile and upload: the run itself (as the workshop's one tool run), its compiler
// messages in the editor, jumping to them, and stopping it.
import { T } from '../texts';
import type { BuildKind, BuildResult } from '../state';
import { parseDiagnostics, parseSize, type Diagnostic, type SketchContext } from '../diagnostics';
import { simBuildDir, simFirmware } from '../sim';
import type { Host } from './host';
import type { Runs } from './runs';

/** What the build needs of the editor. */
export interface BuildEditor {
  has(path: string): boolean;
  setDiagnostics(path: string, list: Diagnostic[]): void;
  goto(line: number, col: number): void;
}

export interface BuildParts {
  editor: BuildEditor;
  runs: Runs;
  /** Saves every file with unsaved edits; false when one could not be saved. */
  saveAll(): Promise<boolean>;
  /** Shows an open file's tab, with the focus in the editor. */
  showTab(path: string): void;
  /** Takes the focus from where it is (a jump that must not take the typing elsewhere). */
  blur(): void;
  /** No board is chosen: the board picker opens. */
  pickBoard(): void;
  /** The simulated board: whether an address is its port, and loading a program into it. */
  sim: { isPort(address: string): boolean; load(path: string): Promise<boolean> };
  /** The compile's marks no longer stand for the text: the live code help's show instead. */
  showLive(): void;
}

export class Build {
  /** True while the last compile's diagnostics stand for the text as it is. */
  private stands = false;

  constructor(private host: Host, private parts: BuildParts) {}

  /** Whether the editor shows the last compile's diagnostics (the text has not moved on). */
  get compileShown(): boolean {
    return this.stands;
  }

  /** The text was edited: the compile's diagnostics stand for it no longer. */
  edited(): void {
    if (!this.stands) return;
    this.stands = false;
    this.parts.showLive();
  }

  sketchContext(): SketchContext | null {
    const s = this.host.store.state;
    return s.sketch !== null ? { work: this.host.work, sketch: s.sketch, files: s.files } : null;
  }

  /** Saves, then compiles (and uploads) the open sketch; null when refused or nothing ran. */
  async run(kind: BuildKind): Promise<BuildResult | null> {
    const { store, output, work } = this.host;
    const { editor, runs } = this.parts;
    const s = store.state;
    if (s.busy) return null;
    if (!s.sketch) return this.refuse(T.needSketch);
    if (s.tool.checked && !s.tool.found) return this.refuse(T.needTool);
    if (!s.board) {
      this.parts.pickBoard();
      return this.refuse(T.needBoard);
    }
    if (kind === 'upload' && !s.port) return this.refuse(T.needPort);
    if (!(await this.parts.saveAll())) return null;
    const sketch = s.sketch;
    const fqbn = s.board.fqbn;
    const port = s.port?.address ?? '';
    // An upload to the simulated board compiles as usual and loads what the build leaves.
    const toSim = kind === 'upload' && this.parts.sim.isPort(port);
    const simDir = toSim ? simBuildDir(work, sketch) : '';
    const args = toSim
      ? ['compile', '--fqbn', fqbn, '--output-dir', simDir, sketch]
      : ['compile', '--fqbn', fqbn, ...(kind === 'upload' ? ['--upload', '-p', port] : []), sketch];
    const title = kind === 'upload' ? T.startUpload(sketch, fqbn, port) : T.startCompile(sketch, fqbn);
    // Another run may have begun while the files were saved.
    if (store.state.busy) return null;
    for (const f of store.state.files) editor.setDiagnostics(f, []);
    store.update((x) => ({ ...x, build: null }));
    const started = performance.now();
    const r = await runs.withRun(kind, title, () => runs.tool(args));
    if (!r) return null;
    const ms = typeof r.ms === 'number' ? r.ms : Math.round(performance.now() - started);
    let ok = r.ok === true;
    if (toSim && ok && r.stopped !== true) ok = await this.parts.sim.load(simFirmware(simDir, sketch));
    const text = `${String(r.err ?? '')}\n${String(r.out ?? '')}`;
    const diagnostics = parseDiagnostics(text, { work, sketch, files: store.state.files });
    const result: BuildResult = {
      kind,
      ok,
      ms,
      diagnostics,
      size: r.ok === true ? parseSize(String(r.out ?? '')) : null,
      ...(r.stopped === true ? { stopped: true } : {}),
      ...(r.monitorReopened === true ? { monitorReopened: true } : {}),
    };
    if (r.timeout === true) output.note(T.timedOut, 'fail');
    if (result.monitorReopened) output.note(T.monitorReopened, 'info');
    output.note(
      result.stopped ? T.stopped : result.ok ? (kind === 'upload' ? (toSim ? T.simUploadOk : T.uploadOk) : T.compileOk) : kind === 'upload' ? T.uploadFailed : T.compileFailed,
      result.ok ? 'ok' : 'fail',
    );
    output.showSummary(result);
    this.stands = true;
    this.showDiagnostics(result);
    store.update((x) => ({ ...x, build: result }));
    return result;
  }

  private refuse(text: string): null {
    this.host.messages.say(text, 'error');
    return null;
  }

  /** Puts each file's messages in the editor and goes to the first error, leaving the focus where it is. */
  private showDiagnostics(result: BuildResult): void {
    const { editor } = this.parts;
    const byFile = new Map<string, Diagnostic[]>();
    for (const d of result.diagnostics) {
      if (!editor.has(d.file)) continue;
      byFile.set(d.file, [...(byFile.get(d.file) ?? []), d]);
    }
    // Every open file, a clean one too: live marks the language server drew while the
    // build ran (for a text since changed back) would otherwise stand beside a clean result,
    // and while the compile stands the server's later lists are not shown.
    for (const file of this.host.store.state.files) {
      if (editor.has(file)) editor.setDiagnostics(file, byFile.get(file) ?? []);
    }
    const first = result.diagnostics.find((d) => d.severity === 'error' && editor.has(d.file));
    if (first) this.jump(first.file, first.line, first.col, false);
  }

  /** Shows a place of an open file (a compiler message's, a definition's). */
  jump(file: string, line: number, col: number, focus = true): void {
    const { editor } = this.parts;
    if (!editor.has(file)) return;
    this.parts.showTab(file);
    editor.goto(line, col);
    if (!focus) this.parts.blur();
  }

  /** Stops the run that is busy (this build's, or any other tool run). */
  stop(): Promise<void> {
    return this.parts.runs.stop();
  }
}

// The sketches of the work folder: listing them, opening a sketch or a lone file, saving,
// new sketches and files, drafts of unsaved edits, and examples copied in as new sketches.
import { errorText } from '../bridge';
import { T } from '../texts';
import { addFile as addFileState, openSketch as openSketchState, setDirty, showFile } from '../state';
import { textHash, type Drafts } from '../drafts';
import { fileEntries, sketchFiles, sketchList } from '../sketchbook';
import {
  basename, defaultSketchName, dirname, extension, isSourceFile, join, mainFile, relativeToWork, validSketchName,
  validSourceName,
} from '../paths';
import { readSketchYaml, writeSketchYaml, type SketchDefaults } from '../sketchyaml';
import { exampleFiles, freeName, libraryExampleTarget, renamedExamplePath, type Example } from '../examples';
import { safeGet, safeSet } from '../prefs';
import { LAST_BOARD_KEY, LAST_PORT_KEY, newSketchDefaults } from '../lastused';
import type { Host } from './host';

/** How long typing must pause before a draft of the edits is kept. */
export const DRAFT_DELAY_MS = 400;

/** What the sketches need of the editor. */
export interface SketchEditor {
  /** Opens `path` with its saved text, showing `draft` in its place when given. */
  load(path: string, saved: string, draft?: string): void;
  clear(): void;
  show(path: string | null): void;
  focus(): void;
  text(path: string): string | null;
  isDirty(path: string): boolean;
  markSaved(path: string, text: string): void;
}

export interface SketchParts {
  editor: SketchEditor;
  drafts: Drafts;
  /** An opened sketch's sketch.yaml names a board or port: choose them, without writing them back. */
  defaults(d: SketchDefaults): void;
  /** Another file's tab is about to show (what was shown in the editor's place closes). */
  leavingTab(): void;
}

type Timer = ReturnType<typeof setTimeout>;

export class Sketches {
  /** Hash of each open file's saved text: what a draft was made from. */
  private bases = new Map<string, string>();
  private draftTimers = new Map<string, Timer>();

  constructor(private host: Host, private parts: SketchParts) {}

  async refresh(): Promise<void> {
    const list = sketchList(await this.host.bridge.call('sketches'));
    this.host.store.update((s) => ({ ...s, sketchbook: list }));
  }

  /** Opens a sketch folder, or a file of the work folder (with its sketch when it has one). */
  async openPath(path: string): Promise<boolean> {
    const { bridge, store, messages } = this.host;
    const { editor } = this.parts;
    const p = path.replace(/^\/+|\/+$/g, '');
    if (!isSourceFile(p)) return this.open(p);
    for (const folder of [dirname(p), basename(dirname(p)) === 'src' ? dirname(dirname(p)) : '']) {
      if (!folder) continue;
      if (mainFile(folder) === p || (await bridge.call('read', { path: mainFile(folder) })).ok) return this.open(folder, p);
    }
    // A file outside any sketch opens on its own.
    if (!(await this.confirmLeave())) return false;
    const r = await bridge.call('read', { path: p });
    if (!r.ok) {
      messages.say(T.openFailed(p, errorText(r)), 'error');
      return false;
    }
    editor.clear();
    this.loadFile(p, String(r.text ?? ''));
    store.update((s) => ({ ...openSketchState(s, null, [p], p), sketchYaml: '' }));
    this.restoreDirty([p]);
    editor.show(p);
    return true;
  }

  async open(sketch: string, file?: string): Promise<boolean> {
    const { bridge, store, messages, output } = this.host;
    const { editor } = this.parts;
    if (!(await this.confirmLeave())) return false;
    const listing = fileEntries(await bridge.call('ls', { path: sketch }));
    const files = sketchFiles(sketch, listing);
    const main = mainFile(sketch);
    if (!files.includes(main)) {
      const r = await bridge.call('read', { path: main });
      if (!r.ok) {
        messages.say(T.openFailed(sketch, errorText(r)), 'error');
        return false;
      }
      files.unshift(main);
    }
    const [texts, yaml] = await Promise.all([
      Promise.all(files.map((f) => bridge.call('read', { path: f }))),
      bridge.call('read', { path: join(sketch, 'sketch.yaml') }),
    ]);
    const readable = files.filter((_, i) => texts[i]!.ok);
    editor.clear();
    this.bases.clear();
    files.forEach((f, i) => {
      if (texts[i]!.ok) this.loadFile(f, String(texts[i]!.text ?? ''));
    });
    const yamlText = yaml.ok ? String(yaml.text ?? '') : '';
    store.update((s) => ({ ...openSketchState(s, sketch, readable, file), sketchYaml: yamlText }));
    this.restoreDirty(readable);
    editor.show(store.state.file);
    const defaults = readSketchYaml(yamlText);
    if (defaults.fqbn || defaults.port) this.parts.defaults(defaults);
    safeSet('mrv.lastSketch', sketch);
    output.clear();
    return true;
  }

  private loadFile(path: string, text: string): void {
    const { editor, drafts } = this.parts;
    this.bases.set(path, textHash(text));
    const draft = drafts.get(path);
    if (draft && draft.text !== text) {
      editor.load(path, text, draft.text);
      this.host.messages.say(T.draftRestored(path));
    } else {
      if (draft) drafts.drop(path);
      editor.load(path, text);
    }
  }

  private restoreDirty(files: string[]): void {
    for (const f of files) if (this.parts.editor.isDirty(f)) this.host.store.update((s) => setDirty(s, f, true));
  }

  /** Shows an open file's tab and gives the editor the focus. */
  showTab(path: string): void {
    const { editor } = this.parts;
    this.parts.leavingTab();
    this.host.store.update((s) => showFile(s, path));
    editor.show(this.host.store.state.file);
    editor.focus();
  }

  /** Asks before leaving unsaved edits; saving first when the user agrees. */
  private async confirmLeave(): Promise<boolean> {
    if (!this.host.store.state.dirty.length) return true;
    if (!this.host.messages.confirm(T.confirmLeave)) return false;
    return this.saveAll();
  }

  /** The editor's text of `path` changed: marks it and keeps a draft once typing pauses. */
  edited(path: string): void {
    const dirty = this.parts.editor.isDirty(path);
    this.host.store.update((s) => setDirty(s, path, dirty));
    clearTimeout(this.draftTimers.get(path));
    this.draftTimers.set(path, setTimeout(() => this.keepDraft(path), DRAFT_DELAY_MS));
  }

  private keepDraft(path: string): void {
    const { editor, drafts } = this.parts;
    this.draftTimers.delete(path);
    if (editor.isDirty(path)) drafts.put(path, editor.text(path) ?? '', this.bases.get(path) ?? '');
    else drafts.drop(path);
  }

  /** Keeps the drafts whose delay has not run out yet (the page is going away). */
  flushDrafts(): void {
    for (const [path, timer] of this.draftTimers) {
      clearTimeout(timer);
      this.keepDraft(path);
    }
  }

  /** Saves every file with unsaved edits; true when all were saved. */
  async saveAll(): Promise<boolean> {
    const { bridge, store, messages } = this.host;
    const { editor, drafts } = this.parts;
    const dirty = [...store.state.dirty];
    if (!dirty.length) return true;
    let saved = 0;
    for (const path of dirty) {
      const text = editor.text(path);
      if (text === null) continue;
      const r = await bridge.call('write', { path, text });
      if (!r.ok) {
        messages.say(T.saveFailed(path, errorText(r)), 'error');
        return false;
      }
      editor.markSaved(path, text);
      this.bases.set(path, textHash(text));
      clearTimeout(this.draftTimers.get(path));
      this.draftTimers.delete(path);
      drafts.drop(path);
      saved++;
      // Typing may have gone on while the write ran.
      const still = editor.isDirty(path);
      store.update((s) => setDirty(s, path, still));
    }
    messages.say(T.saved(saved));
    return true;
  }

  async newSketch(): Promise<boolean> {
    const { bridge, store, messages } = this.host;
    const used = new Set(store.state.sketchbook.sketches.map((s) => s.name.toLowerCase()));
    const name = messages.prompt(T.askSketchName, defaultSketchName(used));
    if (name === null) return false;
    const n = name.trim();
    if (!validSketchName(n)) {
      messages.alert(T.badSketchName);
      return false;
    }
    const path = mainFile(n);
    if (used.has(n.toLowerCase()) || (await bridge.call('read', { path })).ok) {
      messages.alert(T.sketchExists(n));
      return false;
    }
    if (!(await this.confirmLeave())) return false;
    const r = await bridge.call('write', { path, text: SKETCH_TEMPLATE });
    if (!r.ok) {
      messages.say(T.saveFailed(path, errorText(r)), 'error');
      return false;
    }
    // It starts with the board and port last used, written down so they stay its own.
    const start = newSketchDefaults({ fqbn: store.state.board?.fqbn, port: store.state.port?.address },
      { fqbn: safeGet(LAST_BOARD_KEY), port: safeGet(LAST_PORT_KEY) });
    if (start.fqbn || start.port) await bridge.call('write', { path: join(n, 'sketch.yaml'), text: writeSketchYaml('', start) });
    await this.refresh();
    const opened = await this.open(n);
    if (opened) this.parts.editor.focus();
    return opened;
  }

  async addFile(): Promise<boolean> {
    const { bridge, store, messages } = this.host;
    const { editor } = this.parts;
    const sketch = store.state.sketch;
    if (!sketch) {
      messages.say(T.needSketch);
      return false;
    }
    const name = messages.prompt(T.askFileName, 'helper.h');
    if (name === null) return false;
    const n = name.trim();
    if (!validSourceName(n)) {
      messages.alert(T.badFileName);
      return false;
    }
    const path = join(sketch, n);
    if (store.state.files.includes(path) || (await bridge.call('read', { path })).ok) {
      messages.alert(T.fileExists(n));
      return false;
    }
    const text = extension(n) === '.h' ? '#pragma once\n\n' : '';
    const r = await bridge.call('write', { path, text });
    if (!r.ok) {
      messages.say(T.saveFailed(path, errorText(r)), 'error');
      return false;
    }
    this.loadFile(path, text);
    store.update((s) => addFileState(s, path));
    editor.show(path);
    editor.focus();
    return true;
  }

  // ---- Examples ------------------------------------------------------------------

  /** First components of the work folder's paths, lower-case: names a new sketch must not take. */
  private async usedNames(): Promise<Set<string>> {
    await this.refresh();
    const list = this.host.store.state.sketchbook;
    const used = new Set<string>();
    for (const n of list.taken) used.add(n.toLowerCase());
    for (const s of list.sketches) used.add(s.path.split('/')[0]!.toLowerCase());
    return used;
  }

  /** Writes a shipped example into the work folder as a new sketch and opens it. */
  async openExample(example: Example): Promise<boolean> {
    if (!(await this.confirmLeave())) return false;
    const name = freeName(example.id, await this.usedNames());
    for (const f of exampleFiles(example, name)) {
      const r = await this.host.bridge.call('write', { path: f.path, text: f.text });
      if (!r.ok) return this.exampleFailed(errorText(r));
    }
    return this.openNew(name);
  }

  /**
   * Copies a library's example folder into the work folder as a new sketch and opens it: one
   * inside the work folder byte for byte through "read" and "write" (its main file renamed
   * to the new name), one elsewhere whole through "copyIn".
   */
  async openLibraryExample(path: string): Promise<boolean> {
    const { bridge } = this.host;
    if (!(await this.confirmLeave())) return false;
    const used = await this.usedNames();
    const rel = relativeToWork(path.replace(/\/+$/, ''), this.host.work);
    if (rel === null) {
      const to = libraryExampleTarget(path, used);
      const r = await bridge.call('copyIn', { from: path, to });
      return r.ok ? this.openNew(to) : this.exampleFailed(errorText(r));
    }
    const name = freeName(basename(rel), used);
    const files = fileEntries(await bridge.call('ls', { path: rel })).filter((f) => !f.dir);
    for (const f of files) {
      const target = renamedExamplePath(rel, f.path, name);
      if (!target) continue;
      const read = await bridge.call('read', { path: f.path, base64: true });
      if (!read.ok) return this.exampleFailed(errorText(read));
      const r = await bridge.call('write', { path: target, text: read.text, base64: true });
      if (!r.ok) return this.exampleFailed(errorText(r));
    }
    return this.openNew(name);
  }

  private async openNew(sketch: string): Promise<boolean> {
    await this.refresh();
    const opened = await this.open(sketch);
    if (opened) this.host.messages.say(T.exampleOpened(sketch));
    return opened;
  }

  private exampleFailed(why: string): false {
    this.host.messages.say(T.exampleFailed(why), 'error');
    return false;
  }
}

const SKETCH_TEMPLATE = `void setup() {
  // 처음 한 번 실행돼요
}

void loop() {
  // 계속 되풀이해서 실행돼요
}
`;

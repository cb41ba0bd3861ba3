// The workshop: puts the panels together and carries out what the user asks (open, save,
// new sketch, compile, upload), keeping the state in one store.
import { Bridge, streamedChunks, type Reply } from './bridge';
import { T } from './texts';
import {
  Store, initialState, snapshot, openSketch as openSketchState, showFile, addFile as addFileState, setDirty, setPorts,
  choosePort, type BoardChoice, type BuildKind, type Busy, type BuildResult, type WorkshopState,
} from './state';
import { Drafts, pageStorage, textHash } from './drafts';
import { fileEntries, sketchFiles, sketchList, type SketchEntry } from './sketchbook';
import {
  basename, defaultSketchName, dirname, extension, isSourceFile, join, mainFile, relativeToWork, validSketchName,
  validSourceName,
} from './paths';
import { parseDiagnostics, parseSize, type SketchContext } from './diagnostics';
import { readSketchYaml, writeSketchYaml } from './sketchyaml';
import {
  parseBoardList, parseBoardListAll, parseCoreList, parseJson, parseLibList, coreOf, toolVersion, portNames, type BoardRef,
  type DetectedPort,
} from './tooljson';
import { Editor } from './editor';
import { Layout } from './ui/layout';
import { OutputPanel } from './ui/outputpanel';
import { SketchbookPanel } from './ui/sketchbookpanel';
import { BoardPort } from './ui/boardport';
import { CodeHelp, useForFormat } from './code/codehelp';
import { Guide } from './ui/guide';
import { DoctorPanel } from './ui/doctor';
import { parseChecks } from './doctorjson';
import { LibraryPanel } from './ui/librarypanel';
import { CorePanel } from './ui/corepanel';
import { ExamplesPanel } from './ui/examplespanel';
import { CameraPanel } from './ui/camerapanel';
import { SimPanel } from './ui/simpanel';
import { simBuildDir, simFirmware, simSnapshot } from './sim';
import { EXAMPLES, exampleFiles, freeName, libraryExampleTarget, renamedExamplePath, type Example } from './examples';
import { h, icon } from './ui/dom';
import { Serial } from './serial/attach';
import { safeGet, safeSet } from './prefs';
import { ColorScheme } from './colorscheme';
import { WorkshopKeys } from './ui/workshopkeys';
import { formatCode } from './format';
import { fitToolbar } from './ui/fit';
import { monitorSource, toolSource, unionPorts, usbSource } from './portlist';
import { LAST_BOARD_KEY, LAST_PORT_KEY, newSketchDefaults } from './lastused';

export interface MacInfo {
  work: string;
  ver: string;
  build: number;
}

/** Extra parts of MRV.CMDS.state() that later panels add (monitor, plotter, …). */
export type StatePart = () => unknown;

const PORT_POLL_MS = 2000;
const DRAFT_DELAY_MS = 400;

export class Workshop {
  readonly store = new Store(initialState);
  readonly layout: Layout;
  readonly editor: Editor;
  readonly output: OutputPanel;
  readonly serial: Serial;
  private sketchbook: SketchbookPanel;
  private boardPort: BoardPort;
  private guide: Guide;
  private doctor: DoctorPanel;
  readonly libraries: LibraryPanel;
  readonly cores: CorePanel;
  readonly examples: ExamplesPanel;
  readonly camera: CameraPanel;
  readonly sim: SimPanel;
  private drafts = new Drafts(pageStorage());
  private bases = new Map<string, string>();
  private draftTimers = new Map<string, number>();
  private sketches: SketchEntry[] = [];
  /** Names of the work folder's top level that are no sketches. */
  private takenNames: string[] = [];
  private boards: BoardRef[] = [];
  private boardsLoaded = false;
  private detected: DetectedPort[] = [];
  /** The USB ports when the tool last listed the boards; null: list them at the next poll. */
  private lastPortKey: string | null = null;
  /** The id of the "cli" call of the run shown in the output panel, while it runs. */
  private runningId = '';
  private yamlText = '';
  private statusTimer = 0;
  private busyStart = 0;
  private toast: HTMLElement;
  private buttons: Record<'verify' | 'upload' | 'stop' | 'save' | 'newSketch', HTMLButtonElement>;
  private sketchLabel: HTMLElement;
  private stateParts = new Map<string, StatePart>();
  private pollTimer = 0;
  private polling = false;
  keys!: WorkshopKeys;
  readonly code: CodeHelp;
  /** True while the last compile's diagnostics stand for the text as it is. */
  private compileStands = false;

  constructor(readonly bridge: Bridge, readonly mac: MacInfo) {
    this.layout = new Layout({ sideTabs: T.sidePanels, bottomTabs: T.bottomPanels, fileTabs: T.fileTabs });
    this.editor = new Editor(this.layout.editorHost, {
      changed: (path) => this.edited(path),
      save: () => void this.saveAll(),
    }, T.editor);
    this.code = new CodeHelp({
      bridge: this.bridge,
      editor: this.editor,
      work: this.mac.work,
      say: (text, kind) => this.say(text, kind),
      jump: (path, line, col) => void this.jump(path, line, col),
      compileShown: () => this.compileStands,
    });
    useForFormat(this.code);
    this.addStatePart('code', () => ({ on: this.code.on, server: this.code.server, diagnostics: this.code.counts() }));
    this.output = new OutputPanel({
      jump: (file, line, col) => void this.jump(file, line, col),
      context: () => this.sketchContext(),
    });
    this.sketchbook = new SketchbookPanel({
      open: (p) => void this.openSketch(p),
      openFile: (p) => this.showTab(p),
      newSketch: () => void this.newSketch(),
      addFile: () => void this.addFile(),
      refresh: () => void this.refreshSketchbook(),
      openWork: () => this.bridge.fire('openWork'),
    });
    this.boardPort = new BoardPort({
      chooseBoard: (b) => this.chooseBoard(b, true),
      choosePort: (a) => this.choosePort(a, true),
      pickerOpened: () => void this.loadBoards(),
      checkPorts: () => this.layout.showSideTab('doctor'),
      portsWanted: () => {
        // Ports the USB scan cannot see (built-in UARTs, Bluetooth) are the tool's to find.
        this.lastPortKey = null;
        this.schedulePoll(0);
      },
    });
    this.guide = new Guide({
      recheck: () => void this.checkTool(),
      installCore: (core) => void this.installCore(core),
      getCli: () => void this.getCli(),
    });
    this.layout.banners.append(this.guide.el);
    this.doctor = new DoctorPanel({
      refresh: () => void this.runDoctor(),
      getCli: () => void this.getCli(),
    });
    this.libraries = new LibraryPanel(this.bridge, {
      run: (title, args, busy) => this.runManaged(title, args, busy),
      changed: () => void this.loadExamples(),
    });
    this.examples = new ExamplesPanel(EXAMPLES, {
      openShipped: (ex) => void this.openExample(ex),
      openLibrary: (path) => void this.openLibraryExample(path),
    });
    this.camera = new CameraPanel(this.bridge, {
      sketch: () => this.store.state.sketch,
      say: (text, kind) => this.say(text, kind),
    });
    this.sim = new SimPanel(this.bridge, { say: (text, kind) => this.say(text, kind) });
    this.cores = new CorePanel(this.bridge, {
      run: (title, args, busy) => this.runManaged(title, args, busy),
      changed: () => void this.checkCores().then(() => this.loadBoards(true)),
    });

    const button = (name: Parameters<typeof icon>[0], label: string, cls: string, run: () => void, hint?: string) =>
      h(`button.${cls}`, { type: 'button', 'aria-label': label, title: hint ?? label, onclick: run }, icon(name, 17), h('span', null, label));
    this.buttons = {
      verify: button('check', T.verify, 'tool.verify', () => void this.build('compile'), `${T.verify} (Ctrl+R)`),
      upload: button('arrowRight', T.upload, 'tool.uploadbtn', () => void this.build('upload'), `${T.upload} (Ctrl+U)`),
      stop: button('stop', T.stop, 'tool.stop', () => void this.stop()),
      newSketch: button('plus', T.newSketch, 'tool.quiet', () => void this.newSketch(), `${T.newSketch} (Ctrl+N)`),
      save: button('save', T.save, 'tool.quiet', () => void this.saveAll(), `${T.save} (Ctrl+S)`),
    };
    this.sketchLabel = h('div.sketchname', null, '');
    this.toast = h('div.toast', { role: 'status', 'aria-live': 'polite', hidden: true });
    this.layout.toolbar.append(
      h('div.brand', null, h('span.logo', { 'aria-hidden': 'true' }, 'M'), h('span.brandname', null, T.appName)),
      h('div.group', null, this.buttons.verify, this.buttons.upload, this.buttons.stop),
      h('div.sep'),
      this.boardPort.el,
      h('span.grow'),
      this.sketchLabel,
      h('div.group', null, this.buttons.newSketch, this.buttons.save),
      new ColorScheme().el,
    );
    this.layout.root.append(this.toast);
    fitToolbar(this.layout.toolbar);

    this.layout.addSideTab({ id: 'sketchbook', label: T.sketchbook, icon: 'book', panel: this.sketchbook.el });
    this.layout.addSideTab({
      id: 'libraries', label: T.libraries, icon: 'download', panel: this.libraries.el,
      onShow: () => void this.libraries.refresh(),
    });
    this.layout.addSideTab({
      id: 'cores', label: T.boardPackages, icon: 'chip', panel: this.cores.el, onShow: () => void this.cores.refresh(),
    });
    this.layout.addSideTab({
      id: 'examples', label: T.examples, icon: 'file', panel: this.examples.el, onShow: () => void this.loadExamples(),
    });
    this.layout.addSideTab({
      id: 'camera', label: T.camera, icon: 'camera', panel: this.camera.el, onShow: () => void this.camera.refresh(),
    });
    this.addStatePart('camera', () => ({ photo: this.camera.shown, saved: this.camera.saved }));
    this.addStatePart('libs', () => this.libraries.names);
    this.addStatePart('cores', () => this.cores.ids);
    this.layout.addSideTab({ id: 'doctor', label: T.doctor, icon: 'info', panel: this.doctor.el, onShow: () => void this.runDoctor() });
    this.addStatePart('doctor', () => ({
      checked: this.doctor.checked,
      problems: this.doctor.checks.filter((c) => !c.ok).map((c) => c.id),
    }));
    this.layout.addBottomTab({ id: 'output', label: T.output, icon: 'terminal', panel: this.output.el });
    this.layout.addBottomTab({ id: 'sim', label: T.sim, icon: 'chip', panel: this.sim.el });
    this.addStatePart('sim', () => simSnapshot(this.sim.state));
    this.serial = new Serial(this);
    this.keys = new WorkshopKeys({
      editorView: () => (this.store.state.file ? this.editor.view : null),
      showMonitor: () => {
        this.layout.showBottomTab('monitor');
        if (!this.serial.session.on) void this.serial.connect();
      },
      showPlotter: () => this.layout.showBottomTab('plotter'),
      say: (text) => this.say(text),
    });
    this.renderWelcome();
    this.store.subscribe((s, prev) => this.render(s, prev));
    this.render(this.store.state, initialState);
  }

  // ---- Contract -------------------------------------------------------------

  /** MRV.CMDS: the page's state for the self-test, and opening a path of the work folder. */
  commands() {
    return {
      state: () => {
        const out = snapshot(this.store.state, this.output.text);
        for (const [name, part] of this.stateParts) out[name] = part();
        return out;
      },
      open: (path: string) => this.openPath(path),
    };
  }

  /** Lets a later panel add a part to MRV.CMDS.state(). */
  addStatePart(name: string, part: StatePart): void {
    this.stateParts.set(name, part);
  }

  /** Every library's examples, the board package's own libraries included. */
  private async loadExamples(): Promise<void> {
    const r = await this.bridge.call('cli', { args: ['lib', 'list', '--all', '--format', 'json'] });
    if (r.ok) this.examples.setLibraries(parseLibList(parseJson(r.out)));
  }

  /** The menu items New, Open, Save, 자동 서식, 단축키 and the two 따로 보기. */
  menu(cmd: string): void {
    if (cmd === 'format') void formatCode({ file: () => this.store.state.file, say: (t, k) => this.say(t, k) });
    else if (cmd === 'shortcuts') this.keys.showShortcuts();
    else if (cmd === 'tearOffMonitor') this.serial.tornMonitor.toggle();
    else if (cmd === 'tearOffPlotter') this.serial.tornPlot.toggle();
    else if (cmd === 'save') void this.saveAll();
    else if (cmd === 'new') void this.newSketch();
    else if (cmd === 'open') {
      this.layout.showSideTab('sketchbook');
      void this.refreshSketchbook();
      (this.sketchbook.el.querySelector('button.sketch') as HTMLElement | null)?.focus();
    }
  }

  async start(): Promise<void> {
    document.addEventListener('keydown', (e) => this.key(e), true);
    // The first key typed into the editor, once the frame that shows it is drawn: the moment a
    // launch is over for the one who types, for the benchmarks.
    const firstKey = (e: KeyboardEvent) => {
      if (!e.composedPath().some((n) => n instanceof Element && n.classList.contains('cm-editor'))) return;
      document.removeEventListener('keydown', firstKey, true);
      requestAnimationFrame(() => setTimeout(() => performance.mark('mrv-key-shown'), 0));
    };
    document.addEventListener('keydown', firstKey, true);
    window.addEventListener('beforeunload', (e) => {
      this.flushDrafts();
      if (this.store.state.dirty.length) {
        e.preventDefault();
        e.returnValue = '';
      }
    });
    window.addEventListener('pagehide', () => this.flushDrafts());
    document.addEventListener('visibilitychange', () => this.schedulePoll(0));
    const tool = this.checkTool();
    await this.refreshSketchbook();
    const last = safeGet('mrv.lastSketch');
    if (last && this.sketches.some((s) => s.path === last)) await this.openSketch(last);
    // The moment the workshop can be typed in (or a sketch chosen), for the benchmarks.
    requestAnimationFrame(() => performance.mark('mrv-editable'));
    this.schedulePoll(0);
    await tool;
  }

  // ---- Rendering -----------------------------------------------------------

  private render(s: WorkshopState, prev: WorkshopState): void {
    const busy = s.busy !== '';
    const noTool = s.tool.checked && !s.tool.found;
    this.buttons.verify.disabled = busy || !s.sketch || noTool;
    this.buttons.upload.disabled = busy || !s.sketch || noTool;
    this.buttons.stop.disabled = !busy;
    this.buttons.stop.hidden = !busy;
    this.buttons.save.disabled = !s.dirty.length;
    this.sketchLabel.replaceChildren(
      ...(s.sketch ? [icon('book', 15), h('span', null, basename(s.sketch))] : []),
      ...(s.dirty.length ? [h('span.dot', { title: T.unsavedMark })] : []),
    );
    document.title = s.sketch ? `${basename(s.sketch)}${s.dirty.length ? ' •' : ''} — ${T.appName}` : T.appName;
    if (s.files !== prev.files || s.file !== prev.file || s.dirty !== prev.dirty) this.renderTabs(s);
    if (s.sketch !== prev.sketch || s.files !== prev.files || s.file !== prev.file || s.dirty !== prev.dirty)
      this.sketchbook.setOpen(s.sketch, s.files, s.file, s.dirty);
    if (s.board !== prev.board || s.port !== prev.port || s.ports !== prev.ports) this.boardPort.render(s.board, s.port, s.ports);
    if (s.port !== prev.port || s.board !== prev.board) this.updateDetected();
    if (s.sketch !== prev.sketch || s.files !== prev.files || s.board !== prev.board)
      this.code.follow(s.sketch, s.files, s.board?.fqbn ?? '');
    const hasFile = !!s.file;
    this.layout.editorHost.hidden = !hasFile;
    this.layout.welcome.hidden = hasFile;
    if (s.busy !== prev.busy) this.renderBusy(s.busy);
  }

  private renderTabs(s: WorkshopState): void {
    const tabs = s.files.map((f) => {
      const on = f === s.file;
      const dirty = s.dirty.includes(f);
      const name = s.sketch && f.startsWith(s.sketch + '/') ? f.slice(s.sketch.length + 1) : basename(f);
      return h(
        `button.filetab${on ? '.on' : ''}${dirty ? '.dirty' : ''}`,
        {
          type: 'button', role: 'tab', 'aria-selected': String(on), title: f, tabindex: on ? '0' : '-1',
          dataset: { path: f },
          onclick: () => this.showTab(f),
        },
        h('span.name', null, name),
        dirty ? h('span.dot', { title: T.unsavedMark, 'aria-label': T.unsavedMark }) : null,
      );
    });
    const add = s.sketch
      ? h('button.filetab.add', { type: 'button', title: T.addFile, 'aria-label': T.addFile, onclick: () => void this.addFile() }, icon('plus', 14))
      : null;
    this.layout.fileTabs.replaceChildren(...tabs, ...(add ? [add] : []));
  }

  private renderWelcome(): void {
    this.layout.welcome.replaceChildren(
      h('div.welcomecard', null,
        h('div.welcomelogo', { 'aria-hidden': 'true' }, 'M'),
        h('h1', null, T.welcomeTitle),
        h('p', null, T.welcomeText),
        h('div.welcomeactions', null,
          h('button.primary', { type: 'button', onclick: () => void this.newSketch() }, icon('plus', 16), T.newSketch),
          h('button.secondary', { type: 'button', onclick: () => this.menu('open') }, icon('book', 16), T.openSketch)),
        h('p.dim.small.version', null, this.mac.ver ? `${T.appName} ${this.mac.ver}` : '')),
    );
  }

  private renderBusy(busy: Busy): void {
    window.clearInterval(this.statusTimer);
    if (!busy) {
      this.layout.status.replaceChildren();
      return;
    }
    this.busyStart = performance.now();
    const labels: Record<Exclude<Busy, ''>, string> = {
      upload: T.busyUpload, core: T.busyCore, lib: T.busyLib, cores: T.busyCores, compile: T.busyCompile, getCli: T.busyGetCli,
    };
    const label = labels[busy];
    const time = h('span.elapsed', null, T.seconds(0));
    this.layout.status.replaceChildren(h('span.spinner', { 'aria-hidden': 'true' }), h('span', null, label), time);
    this.statusTimer = window.setInterval(() => {
      time.textContent = T.seconds(performance.now() - this.busyStart);
    }, 100);
  }

  private say(text: string, kind: 'info' | 'error' = 'info'): void {
    this.toast.textContent = text;
    this.toast.className = `toast ${kind}`;
    this.toast.hidden = false;
    window.clearTimeout(Number(this.toast.dataset.timer));
    this.toast.dataset.timer = String(window.setTimeout(() => (this.toast.hidden = true), kind === 'error' ? 7000 : 3500));
  }

  // ---- Keys ------------------------------------------------------------------

  private key(e: KeyboardEvent): void {
    if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
    const k = e.key.toLowerCase();
    const run: Record<string, () => void> = {
      s: () => void this.saveAll(),
      r: () => void this.build('compile'),
      u: () => void this.build('upload'),
      n: () => void this.newSketch(),
      o: () => this.menu('open'),
    };
    if (e.shiftKey || !run[k]) return;
    e.preventDefault();
    e.stopPropagation();
    run[k]!();
  }

  // ---- Sketchbook and files --------------------------------------------------

  async refreshSketchbook(): Promise<void> {
    const list = sketchList(await this.bridge.call('sketches'));
    this.sketches = list.sketches;
    this.takenNames = list.taken;
    this.sketchbook.setSketches(this.sketches, list.complete);
  }

  /** Opens a sketch folder, or a file of the work folder (with its sketch when it has one). */
  async openPath(path: string): Promise<boolean> {
    const p = path.replace(/^\/+|\/+$/g, '');
    if (!isSourceFile(p)) return this.openSketch(p);
    for (const folder of [dirname(p), basename(dirname(p)) === 'src' ? dirname(dirname(p)) : '']) {
      if (!folder) continue;
      if (mainFile(folder) === p || (await this.bridge.call('read', { path: mainFile(folder) })).ok)
        return this.openSketch(folder, p);
    }
    // A file outside any sketch opens on its own.
    if (!(await this.confirmLeave())) return false;
    const r = await this.bridge.call('read', { path: p });
    if (!r.ok) {
      this.say(T.openFailed(p, String(r.error ?? '')), 'error');
      return false;
    }
    this.editor.clear();
    this.loadFile(p, String(r.text ?? ''));
    this.store.update((s) => openSketchState(s, null, [p], p));
    this.restoreDirty([p]);
    this.editor.show(p);
    return true;
  }

  async openSketch(sketch: string, file?: string): Promise<boolean> {
    if (!(await this.confirmLeave())) return false;
    const listing = fileEntries(await this.bridge.call('ls', { path: sketch }));
    const files = sketchFiles(sketch, listing);
    const main = mainFile(sketch);
    if (!files.includes(main)) {
      const r = await this.bridge.call('read', { path: main });
      if (!r.ok) {
        this.say(T.openFailed(sketch, String(r.error ?? '')), 'error');
        return false;
      }
      files.unshift(main);
    }
    const [texts, yaml] = await Promise.all([
      Promise.all(files.map((f) => this.bridge.call('read', { path: f }))),
      this.bridge.call('read', { path: join(sketch, 'sketch.yaml') }),
    ]);
    const readable = files.filter((_, i) => texts[i]!.ok);
    this.editor.clear();
    this.bases.clear();
    files.forEach((f, i) => {
      if (texts[i]!.ok) this.loadFile(f, String(texts[i]!.text ?? ''));
    });
    this.store.update((s) => openSketchState(s, sketch, readable, file));
    this.restoreDirty(readable);
    this.editor.show(this.store.state.file);
    this.yamlText = yaml.ok ? String(yaml.text ?? '') : '';
    const defaults = readSketchYaml(this.yamlText);
    if (defaults.fqbn) this.chooseBoard({ fqbn: defaults.fqbn, name: this.boardName(defaults.fqbn) }, false);
    if (defaults.port) this.choosePort(defaults.port, false);
    safeSet('mrv.lastSketch', sketch);
    this.output.clear();
    return true;
  }

  private loadFile(path: string, text: string): void {
    const base = textHash(text);
    this.bases.set(path, base);
    const draft = this.drafts.get(path);
    if (draft && draft.text !== text) {
      this.editor.load(path, text, draft.text);
      this.say(T.draftRestored(path));
    } else {
      if (draft) this.drafts.drop(path);
      this.editor.load(path, text);
    }
  }

  private restoreDirty(files: string[]): void {
    for (const f of files) if (this.editor.isDirty(f)) this.store.update((s) => setDirty(s, f, true));
  }

  private showTab(path: string): void {
    this.code.header.close();
    this.store.update((s) => showFile(s, path));
    this.editor.show(this.store.state.file);
    this.editor.focus();
  }

  /** Asks before leaving unsaved edits; saving first when the user agrees. */
  private async confirmLeave(): Promise<boolean> {
    if (!this.store.state.dirty.length) return true;
    if (!window.confirm(T.confirmLeave)) return false;
    return this.saveAll();
  }

  private edited(path: string): void {
    if (this.compileStands) {
      // The text moved on from what was compiled: the live diagnostics stand for it now.
      this.compileStands = false;
      this.code.showLive();
    }
    const dirty = this.editor.isDirty(path);
    this.store.update((s) => setDirty(s, path, dirty));
    window.clearTimeout(this.draftTimers.get(path));
    this.draftTimers.set(path, window.setTimeout(() => this.keepDraft(path), DRAFT_DELAY_MS));
  }

  private keepDraft(path: string): void {
    this.draftTimers.delete(path);
    if (this.editor.isDirty(path)) this.drafts.put(path, this.editor.text(path) ?? '', this.bases.get(path) ?? '');
    else this.drafts.drop(path);
  }

  private flushDrafts(): void {
    for (const [path, timer] of this.draftTimers) {
      window.clearTimeout(timer);
      this.keepDraft(path);
    }
  }

  /** Saves every file with unsaved edits; true when all were saved. */
  async saveAll(): Promise<boolean> {
    const dirty = [...this.store.state.dirty];
    if (!dirty.length) return true;
    let saved = 0;
    for (const path of dirty) {
      const text = this.editor.text(path);
      if (text === null) continue;
      const r = await this.bridge.call('write', { path, text });
      if (!r.ok) {
        this.say(T.saveFailed(path, String(r.error ?? '')), 'error');
        return false;
      }
      this.editor.markSaved(path, text);
      this.bases.set(path, textHash(text));
      window.clearTimeout(this.draftTimers.get(path));
      this.draftTimers.delete(path);
      this.drafts.drop(path);
      saved++;
      // Typing may have gone on while the write ran.
      const still = this.editor.isDirty(path);
      this.store.update((s) => setDirty(s, path, still));
    }
    this.say(T.saved(saved));
    return true;
  }

  async newSketch(): Promise<boolean> {
    const used = new Set(this.sketches.map((s) => s.name.toLowerCase()));
    const name = window.prompt(T.askSketchName, defaultSketchName(used));
    if (name === null) return false;
    const n = name.trim();
    if (!validSketchName(n)) {
      window.alert(T.badSketchName);
      return false;
    }
    const path = mainFile(n);
    if (used.has(n.toLowerCase()) || (await this.bridge.call('read', { path })).ok) {
      window.alert(T.sketchExists(n));
      return false;
    }
    if (!(await this.confirmLeave())) return false;
    const r = await this.bridge.call('write', { path, text: SKETCH_TEMPLATE });
    if (!r.ok) {
      this.say(T.saveFailed(path, String(r.error ?? '')), 'error');
      return false;
    }
    // It starts with the board and port last used, written down so they stay its own.
    const start = newSketchDefaults({ fqbn: this.store.state.board?.fqbn, port: this.store.state.port?.address },
      { fqbn: safeGet(LAST_BOARD_KEY), port: safeGet(LAST_PORT_KEY) });
    if (start.fqbn || start.port) await this.bridge.call('write', { path: join(n, 'sketch.yaml'), text: writeSketchYaml('', start) });
    await this.refreshSketchbook();
    const opened = await this.openSketch(n);
    if (opened) this.editor.focus();
    return opened;
  }

  async addFile(): Promise<boolean> {
    const sketch = this.store.state.sketch;
    if (!sketch) {
      this.say(T.needSketch);
      return false;
    }
    const name = window.prompt(T.askFileName, 'helper.h');
    if (name === null) return false;
    const n = name.trim();
    if (!validSourceName(n)) {
      window.alert(T.badFileName);
      return false;
    }
    const path = join(sketch, n);
    if (this.store.state.files.includes(path) || (await this.bridge.call('read', { path })).ok) {
      window.alert(T.fileExists(n));
      return false;
    }
    const text = extension(n) === '.h' ? '#pragma once\n\n' : '';
    const r = await this.bridge.call('write', { path, text });
    if (!r.ok) {
      this.say(T.saveFailed(path, String(r.error ?? '')), 'error');
      return false;
    }
    this.loadFile(path, text);
    this.store.update((s) => addFileState(s, path));
    this.editor.show(path);
    this.editor.focus();
    return true;
  }

  // ---- Examples ------------------------------------------------------------------

  /** First components of the work folder's paths, lower-case: names a new sketch must not take. */
  private async usedNames(): Promise<Set<string>> {
    await this.refreshSketchbook();
    const used = new Set<string>();
    for (const n of this.takenNames) used.add(n.toLowerCase());
    for (const s of this.sketches) used.add(s.path.split('/')[0]!.toLowerCase());
    return used;
  }

  /** Writes a shipped example into the work folder as a new sketch and opens it. */
  async openExample(example: Example): Promise<boolean> {
    if (!(await this.confirmLeave())) return false;
    const name = freeName(example.id, await this.usedNames());
    for (const f of exampleFiles(example, name)) {
      const r = await this.bridge.call('write', { path: f.path, text: f.text });
      if (!r.ok) return this.exampleFailed(String(r.error ?? ''));
    }
    return this.openNewSketch(name);
  }

  /**
   * Copies a library's example folder into the work folder as a new sketch and opens it: one
   * inside the work folder byte for byte through "read" and "write" (its main file renamed
   * to the new name), one elsewhere whole through "copyIn".
   */
  async openLibraryExample(path: string): Promise<boolean> {
    if (!(await this.confirmLeave())) return false;
    const used = await this.usedNames();
    const rel = relativeToWork(path.replace(/\/+$/, ''), this.mac.work);
    if (rel === null) {
      const to = libraryExampleTarget(path, used);
      const r = await this.bridge.call('copyIn', { from: path, to });
      return r.ok ? this.openNewSketch(to) : this.exampleFailed(String(r.error ?? ''));
    }
    const name = freeName(basename(rel), used);
    const files = fileEntries(await this.bridge.call('ls', { path: rel })).filter((f) => !f.dir);
    for (const f of files) {
      const target = renamedExamplePath(rel, f.path, name);
      if (!target) continue;
      const read = await this.bridge.call('read', { path: f.path, base64: true });
      if (!read.ok) return this.exampleFailed(String(read.error ?? ''));
      const r = await this.bridge.call('write', { path: target, text: read.text, base64: true });
      if (!r.ok) return this.exampleFailed(String(r.error ?? ''));
    }
    return this.openNewSketch(name);
  }

  private async openNewSketch(sketch: string): Promise<boolean> {
    await this.refreshSketchbook();
    const opened = await this.openSketch(sketch);
    if (opened) this.say(T.exampleOpened(sketch));
    return opened;
  }

  private exampleFailed(why: string): false {
    this.say(T.exampleFailed(why), 'error');
    return false;
  }

  // ---- Board and port ----------------------------------------------------------

  private boardName(fqbn: string): string {
    return this.boards.find((b) => b.fqbn === fqbn)?.name
      ?? this.detected.flatMap((d) => d.boards).find((b) => b.fqbn === fqbn)?.name
      ?? fqbn;
  }

  private chooseBoard(board: BoardChoice, remember: boolean): void {
    this.store.update((s) => (s.board?.fqbn === board.fqbn && s.board.name === board.name ? s : { ...s, board }));
    if (remember) void this.rememberDefaults();
    safeSet(LAST_BOARD_KEY, board.fqbn);
    this.guide.setCore(this.guide.coreMissing ? coreOf(board.fqbn) || 'arduino:avr' : '');
  }

  private choosePort(address: string, remember: boolean): void {
    this.store.update((s) => choosePort(s, address));
    if (address) safeSet(LAST_PORT_KEY, address);
    if (remember) {
      void this.rememberDefaults();
      // The board seen on the port is the best guess for the board.
      const seen = this.detected.find((d) => d.address === address)?.boards.find((b) => b.fqbn);
      if (seen && this.store.state.board?.fqbn !== seen.fqbn) this.chooseBoard(seen, true);
    }
  }

  /** Writes the choice into the sketch's sketch.yaml. */
  private async rememberDefaults(): Promise<void> {
    const s = this.store.state;
    if (!s.sketch) return;
    const text = writeSketchYaml(this.yamlText, { fqbn: s.board?.fqbn ?? '', port: s.port?.address ?? '' });
    if (text === this.yamlText) return;
    const path = join(s.sketch, 'sketch.yaml');
    const r = await this.bridge.call('write', { path, text });
    if (r.ok) this.yamlText = text;
    else this.say(T.saveFailed(path, String(r.error ?? '')), 'error');
  }

  private async loadBoards(force = false): Promise<void> {
    if (!this.store.state.tool.found || (this.boardsLoaded && !force)) {
      this.boardPort.setBoards(this.boards, false);
      return;
    }
    this.boardPort.setBoards(this.boards, true);
    const r = await this.bridge.call('cli', { args: ['board', 'listall', '--format', 'json'], whole: true });
    this.boards = r.ok ? parseBoardListAll(parseJson(r.out)) : [];
    this.boardsLoaded = r.ok === true;
    this.boardPort.setBoards(this.boards, false);
    const b = this.store.state.board;
    if (b && b.name === b.fqbn) this.chooseBoard({ fqbn: b.fqbn, name: this.boardName(b.fqbn) }, false);
  }

  private schedulePoll(delay: number): void {
    window.clearTimeout(this.pollTimer);
    if (document.visibilityState === 'hidden') return;
    this.pollTimer = window.setTimeout(() => void this.pollPorts(), delay);
  }

  /** Asks for the ports (every 2 s while the window is visible), and for the boards on them when they change. */
  private async pollPorts(): Promise<void> {
    if (this.polling) return;
    this.polling = true;
    try {
      const r = await this.bridge.call('usb');
      const ports = Array.isArray(r.ports) ? r.ports.filter((p): p is string => typeof p === 'string') : [];
      const key = ports.join('\n');
      if (key !== this.lastPortKey && this.store.state.tool.found && !this.store.state.busy) {
        this.lastPortKey = key;
        await this.detectBoards();
      }
      // The simulated board is one more source of ports, while the chosen board is one it stands in for.
      const simPort = await this.sim.portFor(this.store.state.board?.fqbn);
      const real = unionPorts([
        usbSource(ports, portNames(this.detected, r.usb)),
        toolSource(this.detected),
        monitorSource(this.serial.session.on, this.serial.session.port),
      ]);
      const seen = unionPorts([real, simPort ? [{ address: simPort, label: T.simBoard }] : []]);
      this.store.update((s) => setPorts(s, seen.map((p) => p.address), new Map(seen.map((p) => [p.address, p.label]))));
      this.boardPort.setBoardPortsSeen(real.some((p) => p.address !== simPort));
      // A lone board is chosen for the user; the simulator only when the user picks it, so a
      // board plugged in later is not hidden behind it.
      const lone = real.filter((p) => p.address !== simPort);
      if (!this.store.state.port && lone.length === 1) this.choosePort(lone[0]!.address, false);
    } finally {
      this.polling = false;
      this.schedulePoll(PORT_POLL_MS);
    }
  }

  private async detectBoards(): Promise<void> {
    const r = await this.bridge.call('cli', { args: ['board', 'list', '--format', 'json'], whole: true });
    this.detected = r.ok ? parseBoardList(parseJson(r.out)) : [];
    this.updateDetected();
    const s = this.store.state;
    if (s.port && !s.board) {
      const seen = this.detected.find((d) => d.address === s.port!.address)?.boards.find((b) => b.fqbn);
      if (seen) this.chooseBoard(seen, false);
    }
  }

  private updateDetected(): void {
    const address = this.store.state.port?.address;
    this.boardPort.setDetected(this.detected.find((d) => d.address === address)?.boards ?? []);
  }

  // ---- Tool, first run and board packages ----------------------------------------

  async checkTool(): Promise<void> {
    const r = await this.bridge.call('info');
    const path = typeof r.cli === 'string' ? r.cli : '';
    const found = path !== '';
    this.store.update((s) => ({
      ...s,
      tool: { checked: true, found, path, version: found ? toolVersion(r.cliVersion) : '' },
    }));
    this.guide.setTool(found, r.ok === true);
    if (!found) {
      // The first run: what else stands in the way here, shown under the guide.
      if (r.ok === true) await this.runDoctor();
      return;
    }
    this.lastPortKey = null;
    this.schedulePoll(0);
    void this.libraries.refresh();
    await this.checkCores();
  }

  /** Runs the set-up doctor and shows its findings in the panel and the first-run guide. */
  async runDoctor(): Promise<void> {
    this.doctor.checking();
    const r = await this.bridge.call('doctor');
    if (r.ok !== true) {
      this.doctor.failed(typeof r.error === 'string' ? r.error : '');
      return;
    }
    const checks = [...parseChecks(r), await this.code.doctorCheck()];
    this.doctor.show(checks);
    this.guide.setChecks(checks);
  }

  /** Downloads and installs the tool, its progress in the output panel, then looks again. */
  async getCli(): Promise<boolean> {
    if (this.store.state.busy) return false;
    this.store.update((s) => ({ ...s, busy: 'getCli' }));
    this.guide.setGetCliEnabled(false);
    this.doctor.setGetCliEnabled(false);
    this.layout.showBottomTab('output');
    this.output.clear();
    this.output.note(T.getCli, 'title');
    let r: Reply;
    try {
      r = await this.bridge.call('getCli', {}, { onOut: (c) => this.output.append(c.out, c.err) });
    } finally {
      this.store.update((s) => ({ ...s, busy: '' }));
      this.guide.setGetCliEnabled(true);
      this.doctor.setGetCliEnabled(true);
    }
    this.output.end();
    const ok = r.ok === true;
    if (ok) this.output.note(T.getCliDone(typeof r.version === 'string' ? r.version : ''), 'ok');
    else this.output.note(typeof r.error === 'string' && r.error ? r.error : T.getCliFailed, 'fail');
    await this.checkTool();
    await this.runDoctor();
    return ok;
  }

  private async checkCores(): Promise<void> {
    const r = await this.bridge.call('cli', { args: ['core', 'list', '--format', 'json'], whole: true });
    if (!r.ok) return;
    const cores = parseCoreList(parseJson(r.out));
    this.cores.setInstalled(cores);
    this.guide.coreMissing = cores.length === 0;
    this.guide.setCore(cores.length ? '' : coreOf(this.store.state.board?.fqbn ?? '') || 'arduino:avr');
    if (cores.length) void this.loadBoards();
  }

  private async installCore(core: string): Promise<void> {
    if (this.store.state.busy) return;
    this.store.update((s) => ({ ...s, busy: 'core' }));
    this.layout.showBottomTab('output');
    this.output.clear();
    this.output.note(`${T.installCore}: ${core}`, 'title');
    let ok = false;
    try {
      for (const args of [['core', 'update-index'], ['core', 'install', core]]) {
        this.output.note('$ arduino-cli ' + args.join(' '));
        const r = await this.runTool(args);
        ok = r.ok === true;
        if (!ok) break;
      }
    } finally {
      this.store.update((s) => ({ ...s, busy: '' }));
    }
    this.output.end();
    this.output.note(ok ? T.coreDone : T.coreFailed, ok ? 'ok' : 'fail');
    if (ok) {
      await this.checkCores();
      await this.loadBoards(true);
    }
  }

  /**
   * A managing run (libraries, board packages) in the output panel: its title, the command
   * line, live output and how it ended. Refused while another run is busy.
   */
  async runManaged(title: string, args: string[], busy: Busy): Promise<Reply> {
    if (this.store.state.busy) return { ok: false, error: T.busyNow };
    if (this.store.state.tool.checked && !this.store.state.tool.found) return { ok: false, error: T.needTool };
    this.store.update((s) => ({ ...s, busy }));
    this.layout.showBottomTab('output');
    this.output.clear();
    this.output.note(title, 'title');
    this.output.note('$ arduino-cli ' + args.join(' '));
    let r: Reply;
    try {
      r = await this.runTool(args);
    } finally {
      this.store.update((s) => ({ ...s, busy: '' }));
    }
    const done = busy === 'lib' ? [T.libDone, T.libFailed] : [T.coreWorkDone, T.coreWorkFailed];
    this.output.note(r.ok ? done[0]! : done[1]!, r.ok ? 'ok' : 'fail');
    return r;
  }

  /** Runs the tool with live output: streamed pieces as they come, else the reply's text. */
  private async runTool(args: string[]): Promise<Reply> {
    let r: Reply;
    try {
      r = await this.bridge.call('cli', { args, stream: true }, {
        onOut: (c) => this.output.append(c.out, c.err, c.gap),
        onId: (id) => (this.runningId = id),
      });
    } finally {
      this.runningId = '';
    }
    if (!streamedChunks(r)) this.output.append(String(r.out ?? ''), String(r.err ?? ''));
    this.output.end();
    if (typeof r.error === 'string' && r.error) this.output.note(r.error, 'fail');
    return r;
  }

  // ---- Compile and upload ---------------------------------------------------------

  private sketchContext(): SketchContext | null {
    const s = this.store.state;
    return s.sketch !== null ? { work: this.mac.work, sketch: s.sketch, files: s.files } : null;
  }

  async build(kind: BuildKind): Promise<BuildResult | null> {
    const s = this.store.state;
    if (s.busy) return null;
    if (!s.sketch) return this.refuse(T.needSketch);
    if (s.tool.checked && !s.tool.found) return this.refuse(T.needTool);
    if (!s.board) {
      this.boardPort.open();
      return this.refuse(T.needBoard);
    }
    if (kind === 'upload' && !s.port) return this.refuse(T.needPort);
    if (!(await this.saveAll())) return null;
    const sketch = s.sketch;
    const fqbn = s.board.fqbn;
    const port = s.port?.address ?? '';
    for (const f of this.store.state.files) this.editor.setDiagnostics(f, []);
    this.store.update((x) => ({ ...x, busy: kind, build: null }));
    this.layout.showBottomTab('output');
    this.output.clear();
    this.output.note(kind === 'upload' ? T.startUpload(sketch, fqbn, port) : T.startCompile(sketch, fqbn), 'title');
    const started = performance.now();
    // An upload to the simulated board compiles as usual and loads what the build leaves.
    const toSim = kind === 'upload' && this.sim.isPort(port);
    const simDir = toSim ? simBuildDir(this.mac.work, sketch) : '';
    const args = toSim
      ? ['compile', '--fqbn', fqbn, '--output-dir', simDir, sketch]
      : ['compile', '--fqbn', fqbn, ...(kind === 'upload' ? ['--upload', '-p', port] : []), sketch];
    let r: Reply;
    try {
      r = await this.runTool(args);
    } finally {
      this.store.update((x) => ({ ...x, busy: '' }));
    }
    const ms = typeof r.ms === 'number' ? r.ms : Math.round(performance.now() - started);
    let ok = r.ok === true;
    if (toSim && ok && r.stopped !== true) ok = await this.sim.load(simFirmware(simDir, sketch));
    const text = `${String(r.err ?? '')}\n${String(r.out ?? '')}`;
    const ctx = { work: this.mac.work, sketch, files: this.store.state.files };
    const diagnostics = parseDiagnostics(text, ctx);
    const result: BuildResult = {
      kind,
      ok,
      ms,
      diagnostics,
      size: r.ok === true ? parseSize(String(r.out ?? '')) : null,
      ...(r.stopped === true ? { stopped: true } : {}),
      ...(r.monitorReopened === true ? { monitorReopened: true } : {}),
    };
    if (r.timeout === true) this.output.note(T.timedOut, 'fail');
    if (result.monitorReopened) this.output.note(T.monitorReopened, 'info');
    this.output.note(
      result.stopped ? T.stopped : result.ok ? (kind === 'upload' ? (toSim ? T.simUploadOk : T.uploadOk) : T.compileOk) : kind === 'upload' ? T.uploadFailed : T.compileFailed,
      result.ok ? 'ok' : 'fail',
    );
    this.output.showSummary(result);
    this.compileStands = true;
    this.showDiagnostics(result);
    this.store.update((x) => ({ ...x, build: result }));
    return result;
  }

  private refuse(text: string): null {
    this.say(text, 'error');
    return null;
  }

  private showDiagnostics(result: BuildResult): void {
    const byFile = new Map<string, typeof result.diagnostics>();
    for (const d of result.diagnostics) {
      if (!this.editor.has(d.file)) continue;
      byFile.set(d.file, [...(byFile.get(d.file) ?? []), d]);
    }
    for (const [file, list] of byFile) this.editor.setDiagnostics(file, list);
    const first = result.diagnostics.find((d) => d.severity === 'error' && this.editor.has(d.file));
    if (first) void this.jump(first.file, first.line, first.col, false);
  }

  private async jump(file: string, line: number, col: number, focus = true): Promise<void> {
    if (!this.editor.has(file)) return;
    this.showTab(file);
    this.editor.goto(line, col);
    if (!focus) (document.activeElement as HTMLElement | null)?.blur();
  }

  async stop(): Promise<void> {
    if (!this.store.state.busy) return;
    // Names its own run, so a run that ended meanwhile is not followed by a stop of the next one.
    const r = await this.bridge.call('cliStop', this.runningId ? { run: this.runningId } : {});
    if (!r.ok && this.store.state.busy) this.output.note(T.stopFailed(String(r.error ?? '')), 'fail');
  }
}

const SKETCH_TEMPLATE = `void setup() {
  // 처음 한 번 실행돼요
}

void loop() {
  // 계속 되풀이해서 실행돼요
}
`;

// The workshop: puts the panels and the controllers together (sketches, boards and ports,
// tool runs, the build, the tool's set-up), each given the same small host, and draws what
// the store holds.
import { Bridge, type Reply } from './bridge';
import { T } from './texts';
import {
  Store, initialState, snapshot, boardPortsSeen, type BuildKind, type Busy, type BuildResult, type WorkshopState,
} from './state';
import { Drafts, pageStorage } from './drafts';
import { basename } from './paths';
import { coreOf, parseJson, parseLibList } from './tooljson';
import { Editor } from './editor';
import { Layout } from './ui/layout';
import { OutputPanel } from './ui/outputpanel';
import { SketchbookPanel } from './ui/sketchbookpanel';
import { BoardPort } from './ui/boardport';
import { CodeHelp, useForFormat } from './code/codehelp';
import { Guide } from './ui/guide';
import { DoctorPanel } from './ui/doctor';
import { LibraryPanel } from './ui/librarypanel';
import { CorePanel } from './ui/corepanel';
import { ExamplesPanel } from './ui/examplespanel';
import { CameraPanel } from './ui/camerapanel';
import { SimPanel } from './ui/simpanel';
import { simSnapshot } from './sim';
import { EXAMPLES } from './examples';
import { h, icon } from './ui/dom';
import { Serial } from './serial/attach';
import { safeGet } from './prefs';
import { ColorScheme } from './colorscheme';
import { WorkshopKeys } from './ui/workshopkeys';
import { formatCode } from './format';
import { fitToolbar } from './ui/fit';
import { Toolbar } from './ui/toolbar';
import type { SketchEntry } from './sketchbook';
import type { Host, StatePart } from './workshop/host';
import { Runs } from './workshop/runs';
import { Sketches } from './workshop/sketches';
import { Boards } from './workshop/boards';
import { Build } from './workshop/build';
import { ToolSetup } from './workshop/toolsetup';

export type { StatePart } from './workshop/host';

export interface MacInfo {
  work: string;
  ver: string;
  build: number;
}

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
  readonly code: CodeHelp;
  keys!: WorkshopKeys;
  /** What every feature is given in place of the workshop. */
  readonly host: Host;
  readonly runs: Runs;
  /** The sketches and their files. */
  readonly files: Sketches;
  readonly boards: Boards;
  readonly builds: Build;
  readonly tool: ToolSetup;
  private toolbar: Toolbar;
  private toast: HTMLElement;
  private stateParts = new Map<string, StatePart>();

  constructor(readonly bridge: Bridge, readonly mac: MacInfo) {
    this.layout = new Layout({ sideTabs: T.sidePanels, bottomTabs: T.bottomPanels, fileTabs: T.fileTabs });
    this.toast = h('div.toast', { role: 'status', 'aria-live': 'polite', hidden: true });
    this.output = new OutputPanel({
      jump: (file, line, col) => this.builds.jump(file, line, col),
      context: () => this.builds.sketchContext(),
    });
    this.host = {
      bridge,
      store: this.store,
      work: mac.work,
      layout: this.layout,
      output: this.output,
      messages: {
        say: (text, kind) => this.say(text, kind),
        confirm: (text) => window.confirm(text),
        prompt: (text, value) => window.prompt(text, value),
        alert: (text) => window.alert(text),
      },
      addStatePart: (name, part) => this.addStatePart(name, part),
    };
    this.editor = new Editor(this.layout.editorHost, {
      changed: (path) => {
        this.builds.edited();
        this.files.edited(path);
      },
      save: () => void this.saveAll(),
    }, T.editor);
    this.code = new CodeHelp({
      bridge,
      editor: this.editor,
      work: mac.work,
      say: (text, kind) => this.say(text, kind),
      jump: (path, line, col) => this.builds.jump(path, line, col),
      compileShown: () => this.builds.compileShown,
    });
    useForFormat(this.code);
    this.addStatePart('code', () => ({ on: this.code.on, server: this.code.server, diagnostics: this.code.counts() }));
    this.runs = new Runs(this.host);
    this.files = new Sketches(this.host, {
      editor: this.editor,
      drafts: new Drafts(pageStorage()),
      defaults: (d) => {
        if (d.fqbn) this.boards.chooseBoard({ fqbn: d.fqbn, name: this.boards.boardName(d.fqbn) }, false);
        if (d.port) this.boards.choosePort(d.port, false);
      },
      leavingTab: () => this.code.header.close(),
    });
    this.sketchbook = new SketchbookPanel({
      open: (p) => void this.files.open(p),
      openFile: (p) => this.files.showTab(p),
      newSketch: () => void this.files.newSketch(),
      addFile: () => void this.files.addFile(),
      refresh: () => void this.refreshSketchbook(),
      openWork: () => this.bridge.fire('openWork'),
    });
    this.boardPort = new BoardPort({
      chooseBoard: (b) => this.boards.chooseBoard(b, true),
      choosePort: (a) => this.boards.choosePort(a, true),
      pickerOpened: () => void this.boards.loadBoards(),
      checkPorts: () => this.layout.showSideTab('doctor'),
      // Ports the USB scan cannot see (built-in UARTs, Bluetooth) are the tool's to find.
      portsWanted: () => this.boards.portsWanted(),
    });
    this.guide = new Guide({
      recheck: () => void this.tool.checkTool(),
      installCore: (core) => void this.tool.installCore(core),
      getCli: () => void this.tool.getCli(),
    });
    this.layout.banners.append(this.guide.el);
    this.doctor = new DoctorPanel({
      refresh: () => void this.tool.runDoctor(),
      getCli: () => void this.tool.getCli(),
    });
    this.libraries = new LibraryPanel(bridge, {
      run: (title, args, busy) => this.runManaged(title, args, busy),
      changed: () => void this.loadExamples(),
    });
    this.examples = new ExamplesPanel(EXAMPLES, {
      openShipped: (ex) => void this.files.openExample(ex),
      openLibrary: (path) => void this.files.openLibraryExample(path),
    });
    this.camera = new CameraPanel(bridge, {
      sketch: () => this.store.state.sketch,
      say: (text, kind) => this.say(text, kind),
    });
    this.sim = new SimPanel(bridge, { say: (text, kind) => this.say(text, kind) });
    this.cores = new CorePanel(bridge, {
      run: (title, args, busy) => this.runManaged(title, args, busy),
      changed: () => void this.tool.checkCores().then(() => this.boards.loadBoards(true)),
    });
    this.boards = new Boards(this.host, {
      simPortFor: (fqbn) => this.sim.portFor(fqbn),
      monitor: () => ({ on: this.serial.session.on, port: this.serial.session.port }),
      boardChosen: (fqbn) => this.guide.setCore(this.guide.coreMissing ? coreOf(fqbn) || 'arduino:avr' : ''),
      hidden: () => document.visibilityState === 'hidden',
    });
    this.builds = new Build(this.host, {
      editor: this.editor,
      runs: this.runs,
      saveAll: () => this.files.saveAll(),
      showTab: (path) => this.files.showTab(path),
      blur: () => (document.activeElement as HTMLElement | null)?.blur(),
      pickBoard: () => this.boardPort.open(),
      sim: this.sim,
      showLive: () => this.code.showLive(),
    });
    this.tool = new ToolSetup(this.host, {
      runs: this.runs,
      boards: this.boards,
      guide: this.guide,
      doctor: this.doctor,
      cores: this.cores,
      toolFound: () => void this.libraries.refresh(),
      codeCheck: () => this.code.doctorCheck(),
    });

    this.toolbar = new Toolbar(this.layout.toolbar, this.layout.status, this.boardPort.el, new ColorScheme().el, {
      compile: () => void this.build('compile'),
      upload: () => void this.build('upload'),
      stop: () => void this.stop(),
      newSketch: () => void this.files.newSketch(),
      save: () => void this.saveAll(),
    });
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
    this.layout.addSideTab({
      id: 'doctor', label: T.doctor, icon: 'info', panel: this.doctor.el, onShow: () => void this.tool.runDoctor(),
    });
    this.addStatePart('doctor', () => ({
      checked: this.doctor.checked,
      problems: this.doctor.checks.filter((c) => !c.ok).map((c) => c.id),
    }));
    this.layout.addBottomTab({ id: 'output', label: T.output, icon: 'terminal', panel: this.output.el });
    this.layout.addBottomTab({ id: 'sim', label: T.sim, icon: 'chip', panel: this.sim.el });
    this.addStatePart('sim', () => simSnapshot(this.sim.state));
    this.serial = new Serial(this.host);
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
      open: (path: string) => this.files.openPath(path),
    };
  }

  /** Lets a later panel add a part to MRV.CMDS.state(). */
  addStatePart(name: string, part: StatePart): void {
    this.stateParts.set(name, part);
  }

  // What the window tests and benchmarks drive directly.

  /** The work folder's sketches as last listed. */
  get sketches(): SketchEntry[] {
    return this.store.state.sketchbook.sketches;
  }

  refreshSketchbook(): Promise<void> {
    return this.files.refresh();
  }

  saveAll(): Promise<boolean> {
    return this.files.saveAll();
  }

  build(kind: BuildKind): Promise<BuildResult | null> {
    return this.builds.run(kind);
  }

  stop(): Promise<void> {
    return this.builds.stop();
  }

  runManaged(title: string, args: string[], busy: Busy): Promise<Reply> {
    return this.runs.managed(title, args, busy);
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
    else if (cmd === 'new') void this.files.newSketch();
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
      this.files.flushDrafts();
      if (this.store.state.dirty.length) {
        e.preventDefault();
        e.returnValue = '';
      }
    });
    window.addEventListener('pagehide', () => this.files.flushDrafts());
    document.addEventListener('visibilitychange', () => this.boards.schedulePoll(0));
    const tool = this.tool.checkTool();
    await this.refreshSketchbook();
    const last = safeGet('mrv.lastSketch');
    if (last && this.sketches.some((s) => s.path === last)) await this.files.open(last);
    // The moment the workshop can be typed in (or a sketch chosen), for the benchmarks.
    requestAnimationFrame(() => performance.mark('mrv-editable'));
    this.boards.schedulePoll(0);
    await tool;
  }

  // ---- Rendering -----------------------------------------------------------

  private render(s: WorkshopState, prev: WorkshopState): void {
    this.toolbar.render(s, prev);
    this.guide.setGetCliEnabled(s.busy !== 'getCli');
    this.doctor.setGetCliEnabled(s.busy !== 'getCli');
    if (s.files !== prev.files || s.file !== prev.file || s.dirty !== prev.dirty) this.renderTabs(s);
    if (s.sketch !== prev.sketch || s.files !== prev.files || s.file !== prev.file || s.dirty !== prev.dirty)
      this.sketchbook.setOpen(s.sketch, s.files, s.file, s.dirty);
    if (s.sketchbook !== prev.sketchbook) this.sketchbook.setSketches(s.sketchbook.sketches, s.sketchbook.complete);
    if (s.boards !== prev.boards || s.boardsLoading !== prev.boardsLoading) this.boardPort.setBoards(s.boards, s.boardsLoading);
    if (s.ports !== prev.ports || s.simPort !== prev.simPort) this.boardPort.setBoardPortsSeen(boardPortsSeen(s));
    if (s.board !== prev.board || s.port !== prev.port || s.ports !== prev.ports) this.boardPort.render(s.board, s.port, s.ports);
    if (s.port !== prev.port || s.board !== prev.board || s.detected !== prev.detected) {
      const address = s.port?.address;
      this.boardPort.setDetected(s.detected.find((d) => d.address === address)?.boards ?? []);
    }
    if (s.sketch !== prev.sketch || s.files !== prev.files || s.board !== prev.board)
      this.code.follow(s.sketch, s.files, s.board?.fqbn ?? '');
    const hasFile = !!s.file;
    this.layout.editorHost.hidden = !hasFile;
    this.layout.welcome.hidden = hasFile;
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
          onclick: () => this.files.showTab(f),
        },
        h('span.name', null, name),
        dirty ? h('span.dot', { title: T.unsavedMark, 'aria-label': T.unsavedMark }) : null,
      );
    });
    const add = s.sketch
      ? h('button.filetab.add', { type: 'button', title: T.addFile, 'aria-label': T.addFile, onclick: () => void this.files.addFile() }, icon('plus', 14))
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
          h('button.primary', { type: 'button', onclick: () => void this.files.newSketch() }, icon('plus', 16), T.newSketch),
          h('button.secondary', { type: 'button', onclick: () => this.menu('open') }, icon('book', 16), T.openSketch)),
        h('p.dim.small.version', null, this.mac.ver ? `${T.appName} ${this.mac.ver}` : '')),
    );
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
      n: () => void this.files.newSketch(),
      o: () => this.menu('open'),
    };
    if (e.shiftKey || !run[k]) return;
    e.preventDefault();
    e.stopPropagation();
    run[k]!();
  }
}

// The board and the port: the installed boards, the ports seen now (asked for every 2 s
// while the window shows) with the boards the tool finds on them, and the choice, which
// the open sketch keeps in its sketch.yaml.
import { errorText } from '../bridge';
import { T } from '../texts';
import { choosePort, setPorts, type BoardChoice } from '../state';
import { join } from '../paths';
import { writeSketchYaml } from '../sketchyaml';
import { parseBoardList, parseBoardListAll, parseJson, portNames } from '../tooljson';
import { safeSet } from '../prefs';
import { monitorSource, toolSource, unionPorts, usbSource } from '../portlist';
import { LAST_BOARD_KEY, LAST_PORT_KEY } from '../lastused';
import type { Host } from './host';

export const PORT_POLL_MS = 2000;

export interface BoardParts {
  /** The simulated board's port while it can stand in for `fqbn`, else "". */
  simPortFor(fqbn: string | undefined): Promise<string>;
  /** The main serial monitor: whether it is open, and on which port. */
  monitor(): { on: boolean; port: string };
  /** A board was chosen (the first-run guide offers its package). */
  boardChosen(fqbn: string): void;
  /** Whether the window is hidden (no polling then). */
  hidden(): boolean;
}

export class Boards {
  /** Whether the store's boards are the tool's full answer (else they are asked for again). */
  private loaded = false;
  /** The USB ports when the tool last listed the boards; null: list them at the next poll. */
  private lastPortKey: string | null = null;
  private pollTimer: ReturnType<typeof setTimeout> | undefined;
  private polling = false;

  constructor(private host: Host, private parts: BoardParts) {}

  boardName(fqbn: string): string {
    const s = this.host.store.state;
    return s.boards.find((b) => b.fqbn === fqbn)?.name
      ?? s.detected.flatMap((d) => d.boards).find((b) => b.fqbn === fqbn)?.name
      ?? fqbn;
  }

  /** Chooses a board; `remember` writes it into the open sketch's sketch.yaml. */
  chooseBoard(board: BoardChoice, remember: boolean): void {
    this.host.store.update((s) => (s.board?.fqbn === board.fqbn && s.board.name === board.name ? s : { ...s, board }));
    if (remember) void this.rememberDefaults();
    safeSet(LAST_BOARD_KEY, board.fqbn);
    this.parts.boardChosen(board.fqbn);
  }

  /** Chooses a port; `remember` writes it into sketch.yaml and takes the board seen on it. */
  choosePort(address: string, remember: boolean): void {
    const { store } = this.host;
    store.update((s) => choosePort(s, address));
    if (address) safeSet(LAST_PORT_KEY, address);
    if (remember) {
      void this.rememberDefaults();
      // The board seen on the port is the best guess for the board.
      const seen = store.state.detected.find((d) => d.address === address)?.boards.find((b) => b.fqbn);
      if (seen && store.state.board?.fqbn !== seen.fqbn) this.chooseBoard(seen, true);
    }
  }

  /** Writes the choice into the sketch's sketch.yaml. */
  private async rememberDefaults(): Promise<void> {
    const { bridge, store, messages } = this.host;
    const s = store.state;
    if (!s.sketch) return;
    const text = writeSketchYaml(s.sketchYaml, { fqbn: s.board?.fqbn ?? '', port: s.port?.address ?? '' });
    if (text === s.sketchYaml) return;
    const path = join(s.sketch, 'sketch.yaml');
    const r = await bridge.call('write', { path, text });
    if (r.ok) {
      // Only while the same sketch is open: another's sketch.yaml is not this text.
      if (store.state.sketch === s.sketch) store.update((x) => ({ ...x, sketchYaml: text }));
    } else messages.say(T.saveFailed(path, errorText(r)), 'error');
  }

  /** Asks the tool for every installed board, once (again with `force`). */
  async loadBoards(force = false): Promise<void> {
    const { bridge, store } = this.host;
    if (!store.state.tool.found || (this.loaded && !force)) {
      store.update((s) => (s.boardsLoading ? { ...s, boardsLoading: false } : s));
      return;
    }
    store.update((s) => ({ ...s, boardsLoading: true }));
    const r = await bridge.call('cli', { args: ['board', 'listall', '--format', 'json'], whole: true });
    const boards = r.ok ? parseBoardListAll(parseJson(r.out)) : [];
    this.loaded = r.ok === true;
    store.update((s) => ({ ...s, boards, boardsLoading: false }));
    const b = store.state.board;
    if (b && b.name === b.fqbn) this.chooseBoard({ fqbn: b.fqbn, name: this.boardName(b.fqbn) }, false);
  }

  /** Asks the tool for the boards at the next poll, which comes now. */
  portsWanted(): void {
    this.lastPortKey = null;
    this.schedulePoll(0);
  }

  schedulePoll(delay: number): void {
    clearTimeout(this.pollTimer);
    if (this.parts.hidden()) return;
    this.pollTimer = setTimeout(() => void this.pollPorts(), delay);
  }

  /** Asks for the ports (every 2 s while the window is visible), and for the boards on them when they change. */
  private async pollPorts(): Promise<void> {
    const { bridge, store } = this.host;
    if (this.polling) return;
    this.polling = true;
    try {
      const r = await bridge.call('usb');
      const ports = Array.isArray(r.ports) ? r.ports.filter((p): p is string => typeof p === 'string') : [];
      const key = ports.join('\n');
      if (key !== this.lastPortKey && store.state.tool.found && !store.state.busy) {
        this.lastPortKey = key;
        await this.detectBoards();
      }
      // The simulated board is one more source of ports, while the chosen board is one it stands in for.
      const simPort = await this.parts.simPortFor(store.state.board?.fqbn);
      const detected = store.state.detected;
      const monitor = this.parts.monitor();
      const real = unionPorts([
        usbSource(ports, portNames(detected, r.usb)),
        toolSource(detected),
        monitorSource(monitor.on, monitor.port),
      ]);
      const seen = unionPorts([real, simPort ? [{ address: simPort, label: T.simBoard }] : []]);
      store.update((s) => ({
        ...setPorts(s, seen.map((p) => p.address), new Map(seen.map((p) => [p.address, p.label]))),
        simPort,
      }));
      // A lone board is chosen for the user; the simulator only when the user picks it, so a
      // board plugged in later is not hidden behind it.
      const lone = real.filter((p) => p.address !== simPort);
      if (!store.state.port && lone.length === 1) this.choosePort(lone[0]!.address, false);
    } finally {
      this.polling = false;
      this.schedulePoll(PORT_POLL_MS);
    }
  }

  private async detectBoards(): Promise<void> {
    const { bridge, store } = this.host;
    const r = await bridge.call('cli', { args: ['board', 'list', '--format', 'json'], whole: true });
    const detected = r.ok ? parseBoardList(parseJson(r.out)) : [];
    store.update((s) => ({ ...s, detected }));
    const s = store.state;
    if (s.port && !s.board) {
      const seen = detected.find((d) => d.address === s.port!.address)?.boards.find((b) => b.fqbn);
      if (seen) this.chooseBoard(seen, false);
    }
  }
}

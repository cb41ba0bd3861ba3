// Tool runs shown in the output panel: one at a time (the store's `busy` says which), each
// under its title, with live output, and stoppable by name.
import { errorText, streamedChunks, type Reply } from '../bridge';
import type { Busy } from '../state';
import { T } from '../texts';
import type { Host } from './host';

export class Runs {
  /** The id of the "cli" call of the run shown in the output panel, while it runs; "" otherwise. */
  private runningId = '';

  constructor(private host: Host) {}

  /**
   * Runs `fn` as the workshop's one run: refused (null) while another is busy; otherwise
   * `busy` is set, the output panel shown and cleared and `title` printed, and `busy`
   * is cleared when `fn` ends, however it ends.
   */
  async withRun<R>(busy: Exclude<Busy, ''>, title: string, fn: () => Promise<R>): Promise<R | null> {
    const { store, layout, output } = this.host;
    if (store.state.busy) return null;
    store.update((s) => ({ ...s, busy }));
    try {
      layout.showBottomTab('output');
      output.clear();
      output.note(title, 'title');
      return await fn();
    } finally {
      store.update((s) => ({ ...s, busy: '' }));
    }
  }

  /** Runs the tool with live output: streamed pieces as they come, else the reply's text. */
  async tool(args: string[]): Promise<Reply> {
    const { bridge, output } = this.host;
    let r: Reply;
    try {
      r = await bridge.call('cli', { args, stream: true }, {
        onOut: (c) => output.append(c.out, c.err, c.gap),
        onId: (id) => (this.runningId = id),
      });
    } finally {
      this.runningId = '';
    }
    if (!streamedChunks(r)) output.append(String(r.out ?? ''), String(r.err ?? ''));
    output.end();
    if (errorText(r)) output.note(errorText(r), 'fail');
    return r;
  }

  /**
   * A managing run (libraries, board packages) in the output panel: its title, the command
   * line, live output and how it ended. Refused while another run is busy.
   */
  async managed(title: string, args: string[], busy: Busy): Promise<Reply> {
    const s = this.host.store.state;
    if (s.busy || !busy) return { ok: false, error: T.busyNow };
    if (s.tool.checked && !s.tool.found) return { ok: false, error: T.needTool };
    const r = await this.withRun(busy, title, () => {
      this.host.output.note('$ arduino-cli ' + args.join(' '));
      return this.tool(args);
    });
    if (!r) return { ok: false, error: T.busyNow };
    const done = busy === 'lib' ? [T.libDone, T.libFailed] : [T.coreWorkDone, T.coreWorkFailed];
    this.host.output.note(r.ok ? done[0]! : done[1]!, r.ok ? 'ok' : 'fail');
    return r;
  }

  /** Stops the run that is busy. */
  async stop(): Promise<void> {
    const { bridge, store, output } = this.host;
    if (!store.state.busy) return;
    // Names its own run, so a run that ended meanwhile is not followed by a stop of the next one.
    const r = await bridge.call('cliStop', this.runningId ? { run: this.runningId } : {});
    if (!r.ok && store.state.busy) output.note(T.stopFailed(errorText(r)), 'fail');
  }
}

// The tool and what it needs: finding it, the set-up doctor, getting the tool, and the
// board packages (installed ones, installing the first).
import { errorText } from '../bridge';
import { T } from '../texts';
import { coreOf, parseCoreList, parseJson, toolVersion } from '../tooljson';
import { parseChecks, type DoctorCheck } from '../doctorjson';
import type { Guide } from '../ui/guide';
import type { DoctorPanel } from '../ui/doctor';
import type { CorePanel } from '../ui/corepanel';
import type { Host } from './host';
import type { Runs } from './runs';
import type { Boards } from './boards';

export interface ToolParts {
  runs: Runs;
  boards: Boards;
  guide: Guide;
  doctor: DoctorPanel;
  cores: CorePanel;
  /** The tool was found: the installed libraries are listed. */
  toolFound(): void;
  /** The code help's own check, shown with the doctor's. */
  codeCheck(): Promise<DoctorCheck>;
}

export class ToolSetup {
  constructor(private host: Host, private parts: ToolParts) {}

  /** Looks for the tool; with it found, the ports, libraries and board packages follow. */
  async checkTool(): Promise<void> {
    const r = await this.host.bridge.call('info');
    const path = typeof r.cli === 'string' ? r.cli : '';
    const found = path !== '';
    this.host.store.update((s) => ({
      ...s,
      tool: { checked: true, found, path, version: found ? toolVersion(r.cliVersion) : '' },
    }));
    this.parts.guide.setTool(found, r.ok === true);
    if (!found) {
      // The first run: what else stands in the way here, shown under the guide.
      if (r.ok === true) await this.runDoctor();
      return;
    }
    this.parts.boards.portsWanted();
    this.parts.toolFound();
    await this.checkCores();
  }

  /** Runs the set-up doctor and shows its findings in the panel and the first-run guide. */
  async runDoctor(): Promise<void> {
    const { doctor, guide } = this.parts;
    doctor.checking();
    const r = await this.host.bridge.call('doctor');
    if (r.ok !== true) {
      doctor.failed(errorText(r));
      return;
    }
    const checks = [...parseChecks(r), await this.parts.codeCheck()];
    doctor.show(checks);
    guide.setChecks(checks);
  }

  /** Downloads and installs the tool, its progress in the output panel, then looks again. */
  async getCli(): Promise<boolean> {
    const { bridge, output } = this.host;
    const r = await this.parts.runs.withRun('getCli', T.getCli, () =>
      bridge.call('getCli', {}, { onOut: (c) => output.append(c.out, c.err) }));
    if (!r) return false;
    output.end();
    const ok = r.ok === true;
    if (ok) output.note(T.getCliDone(typeof r.version === 'string' ? r.version : ''), 'ok');
    else output.note(errorText(r) || T.getCliFailed, 'fail');
    await this.checkTool();
    await this.runDoctor();
    return ok;
  }

  /** Lists the installed board packages; without one, the guide offers the chosen board's. */
  async checkCores(): Promise<void> {
    const { guide, cores } = this.parts;
    const r = await this.host.bridge.call('cli', { args: ['core', 'list', '--format', 'json'], whole: true });
    if (!r.ok) return;
    const installed = parseCoreList(parseJson(r.out));
    cores.setInstalled(installed);
    guide.coreMissing = installed.length === 0;
    guide.setCore(installed.length ? '' : coreOf(this.host.store.state.board?.fqbn ?? '') || 'arduino:avr');
    if (installed.length) void this.parts.boards.loadBoards();
  }

  /** Installs a board package (after bringing the index up to date). */
  async installCore(core: string): Promise<void> {
    const { output } = this.host;
    const { runs } = this.parts;
    const ok = await runs.withRun('core', `${T.installCore}: ${core}`, async () => {
      for (const args of [['core', 'update-index'], ['core', 'install', core]]) {
        output.note('$ arduino-cli ' + args.join(' '));
        const r = await runs.tool(args);
        if (r.ok !== true) return false;
      }
      return true;
    });
    if (ok === null) return;
    output.end();
    output.note(ok ? T.coreDone : T.coreFailed, ok ? 'ok' : 'fail');
    if (ok) {
      await this.checkCores();
      await this.parts.boards.loadBoards(true);
    }
  }
}

// Tidying the shown file's code (편집 › 자동 서식, Ctrl+T): the one place that does it.
import { codeHelpActive, formatDocument } from './code/codehelp';
import { T } from './texts';

export interface FormatHost {
  /** The shown file's path, or null. */
  file(): string | null;
  say(text: string, kind?: 'info' | 'error'): void;
}

/** Tidies the code of the shown file through the code helper; without one running, says so. */
export async function formatCode(host: FormatHost): Promise<void> {
  if (!host.file()) {
    host.say(T.needSketch);
    return;
  }
  // The helper tells its own outcome once it has a session; with none, nothing has been said yet.
  if (!(await formatDocument().catch(() => false)) && !codeHelpActive()) host.say(T.formatUnavailable);
}

// Tidying the shown file's code (편집 › 코드 정리, Ctrl+T): the one place that does it.
import { T } from './texts';

export interface FormatHost {
  /** The shown file's path, or null. */
  file(): string | null;
  say(text: string, kind?: 'info' | 'error'): void;
}

/** Tidies the code of the shown file. Until code assistance runs, it says so. */
export async function formatCode(host: FormatHost): Promise<void> {
  host.say(host.file() ? T.formatUnavailable : T.needSketch);
}

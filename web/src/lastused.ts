// The board and port a new sketch starts with: the ones in use now, else the last ones
// chosen (remembered across restarts).
import type { SketchDefaults } from './sketchyaml';

export const LAST_BOARD_KEY = 'mrv.lastBoard';
export const LAST_PORT_KEY = 'mrv.lastPort';

/** What a new sketch's sketch.yaml says: each of board and port from now, else from memory. */
export function newSketchDefaults(now: Partial<SketchDefaults>, remembered: { fqbn: string | null; port: string | null }): SketchDefaults {
  const fqbn = now.fqbn || (remembered.fqbn && /^[\w.-]+:[\w.-]+:[\w.-]+/.test(remembered.fqbn) ? remembered.fqbn : '');
  const port = now.port || remembered.port || '';
  return { fqbn, port };
}

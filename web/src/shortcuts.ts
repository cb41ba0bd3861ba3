// The workshop's keys beyond the editor's own: which key is which action, the zoom steps,
// and the list the shortcuts window shows.

/** What a key of the workshop does. */
export type ShortcutAction = 'monitor' | 'plotter' | 'zoomIn' | 'zoomOut' | 'zoomReset' | 'gotoLine' | 'shortcuts';

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey?: boolean;
}

/**
 * The action of a key press, or null. Plus and minus are taken from the key they type,
 * so Control with "=" or "+" (with or without Shift, and the keypad's) both zoom in.
 */
export function shortcutOf(e: KeyLike): ShortcutAction | null {
  if (e.altKey) return null;
  const ctrl = e.ctrlKey || !!e.metaKey;
  if (!ctrl) return e.key === 'F1' && !e.shiftKey ? 'shortcuts' : null;
  const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (e.shiftKey && k === 'm') return 'monitor';
  if (e.shiftKey && k === 'l') return 'plotter';
  if (k === '=' || k === '+') return 'zoomIn';
  if (k === '-' || k === '_') return 'zoomOut';
  if (k === '0' && !e.shiftKey) return 'zoomReset';
  if (k === 'l' && !e.shiftKey) return 'gotoLine';
  return null;
}

/** Zoom steps of the editor and the output, as a scale of their normal size. */
export const ZOOM_STEPS: readonly number[] = [0.7, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2];

/** The next step up (dir > 0) or down (dir < 0) from `zoom`, staying inside the steps. */
export function zoomStep(zoom: number, dir: number): number {
  const at = nearestStep(zoom);
  const i = Math.min(ZOOM_STEPS.length - 1, Math.max(0, ZOOM_STEPS.indexOf(at) + Math.sign(dir)));
  return ZOOM_STEPS[i]!;
}

function nearestStep(zoom: number): number {
  let best = 1;
  for (const s of ZOOM_STEPS) if (Math.abs(s - zoom) < Math.abs(best - zoom)) best = s;
  return best;
}

/** A remembered zoom (text from storage), or 1 when there is none or it is not a step. */
export function parseZoom(text: string | null): number {
  const n = Number(text);
  return text && Number.isFinite(n) && ZOOM_STEPS.includes(n) ? n : 1;
}

/** The keys listed in the shortcuts window, each with what it does (from the texts module). */
export function shortcutList(what: Readonly<Record<string, string>>): { keys: string; what: string }[] {
  const keys: [string, string][] = [
    ['Ctrl+R', 'verify'], ['Ctrl+U', 'upload'], ['Ctrl+S', 'save'], ['Ctrl+N', 'newSketch'], ['Ctrl+O', 'open'],
    ['Ctrl+Z', 'undo'], ['Ctrl+Shift+Z · Ctrl+Y', 'redo'], ['Ctrl+X', 'cut'], ['Ctrl+C', 'copy'], ['Ctrl+V', 'paste'],
    ['Ctrl+A', 'selectAll'], ['Ctrl+/', 'comment'], ['Tab · Shift+Tab', 'indent'], ['Ctrl+F', 'find'],
    ['Ctrl+H', 'replace'], ['Ctrl+L', 'gotoLine'], ['Ctrl+T', 'format'], ['Ctrl+Shift+M', 'monitor'],
    ['Ctrl+Shift+L', 'plotter'], ['Ctrl++ · Ctrl+-', 'zoom'], ['Ctrl+0', 'zoomReset'], ['Ctrl+휠', 'zoomWheel'],
    ['F1', 'shortcuts'], ['Ctrl+Q', 'quit'],
  ];
  return keys.map(([k, id]) => ({ keys: k, what: what[id] ?? id }));
}

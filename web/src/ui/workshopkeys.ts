// The workshop's own keys and wheel: monitor and plotter, zoom of the editor and the
// output (remembered), go to line, and the shortcuts window. Keys the window's menu owns
// (undo, format, F1, …) reach the page through its menu contract instead.
import type { EditorView } from '@codemirror/view';
import { gotoLine } from '@codemirror/search';
import { T } from '../texts';
import { h } from './dom';
import { safeGet, safeSet } from '../prefs';
import { parseZoom, shortcutList, shortcutOf, zoomStep, type ShortcutAction } from '../shortcuts';
import { setLogScale } from './virtuallog';
import { deepActiveElement } from '../editcommands';

const ZOOM_KEY = 'mrv.zoom';
const CODE_SIZE_PX = 14;

export interface KeysHost {
  /** The code editor's view, when a file is shown. */
  editorView(): EditorView | null;
  showMonitor(): void;
  showPlotter(): void;
  say(text: string): void;
}

/**
 * Gives the keys back to the editor when its panel `selector` closes with nothing else
 * focused: the go-to-line panel, closed with Escape or Enter, leaves the focus nowhere.
 */
function focusBackWhenClosed(view: EditorView, selector: string): void {
  if (!view.dom.querySelector(selector)) return;
  const watch = new MutationObserver(() => {
    if (view.dom.querySelector(selector)) return;
    watch.disconnect();
    const now = deepActiveElement();
    if (!now || now === document.body || view.dom.contains(now)) view.focus();
  });
  watch.observe(view.dom, { childList: true, subtree: true });
}

export class WorkshopKeys {
  private zoom: number;
  private dialog: HTMLElement | null = null;

  constructor(private host: KeysHost) {
    this.zoom = parseZoom(safeGet(ZOOM_KEY));
    this.apply();
    document.addEventListener('keydown', (e) => this.key(e), true);
    document.addEventListener('wheel', (e) => {
      if (!e.ctrlKey || e.deltaY === 0) return;
      e.preventDefault();
      this.setZoom(zoomStep(this.zoom, e.deltaY < 0 ? 1 : -1));
    }, { passive: false, capture: true });
  }

  get zoomLevel(): number {
    return this.zoom;
  }

  run(action: ShortcutAction): void {
    switch (action) {
      case 'monitor': return this.host.showMonitor();
      case 'plotter': return this.host.showPlotter();
      case 'zoomIn': return this.setZoom(zoomStep(this.zoom, 1));
      case 'zoomOut': return this.setZoom(zoomStep(this.zoom, -1));
      case 'zoomReset': return this.setZoom(1);
      case 'shortcuts': return this.showShortcuts();
      case 'gotoLine': {
        const view = this.host.editorView();
        if (view) {
          view.focus();
          gotoLine(view);
          focusBackWhenClosed(view, '.cm-goto-line');
        }
      }
    }
  }

  private key(e: KeyboardEvent): void {
    const action = shortcutOf(e);
    if (!action || (action === 'gotoLine' && !this.host.editorView())) return;
    e.preventDefault();
    e.stopPropagation();
    this.run(action);
  }

  private setZoom(zoom: number): void {
    if (zoom === this.zoom) return;
    this.zoom = zoom;
    safeSet(ZOOM_KEY, String(zoom));
    this.apply();
    this.host.say(T.zoomShown(Math.round(zoom * 100)));
  }

  private apply(): void {
    document.documentElement.style.setProperty('--code-size', `${Math.round(CODE_SIZE_PX * this.zoom * 10) / 10}px`);
    setLogScale(this.zoom);
    this.host.editorView()?.requestMeasure();
  }

  /** The shortcuts window: every key, closed with Escape or its button; focus goes back. */
  showShortcuts(): void {
    if (this.dialog) return;
    const before = deepActiveElement() as HTMLElement | null;
    const close = () => {
      this.dialog?.remove();
      this.dialog = null;
      before?.focus?.();
    };
    const closeButton = h('button.secondary', { type: 'button', onclick: close }, T.close);
    const rows = shortcutList(T.shortcutWhat).map((s) => h('tr', null, h('th', { scope: 'row' }, h('kbd', null, s.keys)), h('td', null, s.what)));
    const box = h('div.shortcuts', { role: 'dialog', 'aria-modal': 'true', 'aria-label': T.shortcutsTitle },
      h('h2', null, T.shortcutsTitle),
      h('table', null, h('tbody', null, ...rows)),
      h('div.shortcutsactions', null, closeButton));
    this.dialog = h('div.shortcutsback', {
      onclick: (e: Event) => {
        if (e.target === this.dialog) close();
      },
    }, box);
    this.dialog.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        close();
      }
    });
    document.body.append(this.dialog);
    closeButton.focus();
  }
}

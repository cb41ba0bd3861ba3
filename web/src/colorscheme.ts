// The page's colour scheme: the system's preference (which the program takes from the
// desktop), or light or dark as the user chose, remembered in page storage. The chosen
// scheme is the root element's data-scheme, which the style sheet's colours follow.
import { safeGet, safeSet } from './prefs';
import { T } from './texts';
import { h } from './ui/dom';

export type SchemeChoice = 'light' | 'dark' | 'system';

const KEY = 'mrv.colorScheme';

/** A remembered choice; anything else (nothing stored, an old value) is "system". */
export function schemeChoice(stored: string | null): SchemeChoice {
  return stored === 'light' || stored === 'dark' ? stored : 'system';
}

/** The scheme shown for a choice while the system prefers dark or not. */
export function effectiveScheme(choice: SchemeChoice, systemDark: boolean): 'light' | 'dark' {
  if (choice === 'system') return systemDark ? 'dark' : 'light';
  return choice;
}

/** The setting's control, and the scheme kept in step with the choice and the system. */
export class ColorScheme {
  readonly el: HTMLSelectElement;
  private choice: SchemeChoice;
  private readonly media: MediaQueryList | undefined;

  constructor(private readonly root: HTMLElement = document.documentElement) {
    this.choice = schemeChoice(safeGet(KEY));
    this.media = window.matchMedia?.('(prefers-color-scheme: dark)');
    const options: [SchemeChoice, string][] = [['system', T.schemeSystem], ['light', T.schemeLight], ['dark', T.schemeDark]];
    this.el = h('select.schemeselect', { 'aria-label': T.colorScheme, title: T.colorScheme },
      ...options.map(([value, label]) => h('option', { value, selected: value === this.choice }, label)));
    this.el.addEventListener('change', () => {
      this.choice = schemeChoice(this.el.value);
      safeSet(KEY, this.choice);
      this.apply();
    });
    this.media?.addEventListener?.('change', () => this.apply());
    this.apply();
  }

  private apply(): void {
    this.root.dataset.scheme = effectiveScheme(this.choice, this.media?.matches ?? false);
  }
}

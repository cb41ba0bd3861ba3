// The examples as one tree with a search box: Morvane's own first course, then every
// library's examples by library (installed ones and the board package's own, such as
// EEPROM, SPI, Wire). Choosing one opens a copy of it as a new sketch.
import type { Example } from '../examples';
import type { LibraryInstalled } from '../tooljson';
import { exampleTree } from '../exampletree';
import { basename } from '../paths';
import { T } from '../texts';
import { h, icon } from './dom';

export interface ExamplesEvents {
  openShipped(example: Example): void;
  openLibrary(path: string): void;
}

export class ExamplesPanel {
  readonly el: HTMLElement;
  private search: HTMLInputElement;
  private tree: HTMLElement;
  private libraries: readonly LibraryInstalled[] = [];
  private loaded = false;

  constructor(private examples: readonly Example[], private events: ExamplesEvents) {
    this.search = h('input', {
      type: 'search', placeholder: T.exampleSearch, 'aria-label': T.exampleSearch, oninput: () => this.render(),
    });
    this.tree = h('div.exampletree');
    this.el = h('div.examples', null,
      h('div.panelhead', null, h('h2', null, T.examples)),
      h('div.managersearch', null, icon('search', 14), this.search),
      this.tree);
    this.render();
  }

  /** The libraries whose examples are shown (as `lib list --all` reports them). */
  setLibraries(libraries: readonly LibraryInstalled[], loaded = true): void {
    this.libraries = libraries;
    this.loaded = loaded;
    this.render();
  }

  private render(): void {
    const query = this.search.value.trim();
    const t = exampleTree(this.examples, this.libraries, query);
    const open = query !== '';
    const shipped = t.shipped.length
      ? h('details.examplegroup', { open: true },
        h('summary', null, T.morvaneExamples),
        h('ul.examplelist', { 'aria-label': T.morvaneExamples },
          ...t.shipped.map((ex) => h('li', null,
            h('button', { type: 'button', 'aria-label': ex.title, title: ex.about, onclick: () => this.events.openShipped(ex) },
              h('span.name', null, ex.title), h('span.dim.small', null, ex.about))))))
      : null;
    const libs = t.libraries.map((b) => {
      const group = h('details.examplegroup', { 'aria-label': b.library },
        h('summary', null, b.library, b.location === 'platform' ? h('span.dim.small', null, ` · ${T.fromBoardPackage}`) : null),
        h('ul.examplelist', { 'aria-label': b.library },
          ...b.examples.map((path) => h('li', null,
            h('button', { type: 'button', 'aria-label': basename(path), title: path, onclick: () => this.events.openLibrary(path) },
              h('span.name', null, icon('file', 13), ' ', basename(path)))))));
      (group as HTMLDetailsElement).open = open;
      return group;
    });
    const empty = !shipped && !libs.length ? h('p.dim.small.hint', null, T.noExampleFound) : null;
    const noLibs = !libs.length && !query ? h('p.dim.small.hint', null, this.loaded ? T.noLibExamples : T.loading) : null;
    const parts: (HTMLElement | null)[] = [shipped, h('div.panelhead.sub', null, h('h3', null, T.libExamples)), ...libs, noLibs, empty];
    this.tree.replaceChildren(...parts.filter((x): x is HTMLElement => !!x));
  }
}

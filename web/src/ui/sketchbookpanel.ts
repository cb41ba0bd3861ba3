// The sketchbook side panel: the sketches of the work folder, the open one's files.
import { filterSketches, searchKey, type SketchEntry } from '../sketchbook';
import { basename } from '../paths';
import { T } from '../texts';
import { h, icon } from './dom';

export interface SketchbookEvents {
  open(path: string): void;
  openFile(path: string): void;
  newSketch(): void;
  addFile(): void;
  refresh(): void;
  openWork(): void;
}

/** Sketches drawn at a time: more come with each press of "more", so a big sketchbook opens at once. */
const PAGE = 200;

export class SketchbookPanel {
  readonly el: HTMLElement;
  private list: HTMLElement;
  private files: HTMLElement;
  private search: HTMLInputElement;
  private count: HTMLElement;
  private sketches: SketchEntry[] = [];
  private keys: string[] = [];
  private complete = true;
  private loaded = false;
  private shown = PAGE;
  private current: string | null = null;
  private currentFiles: string[] = [];
  private shownFile: string | null = null;
  private dirty: string[] = [];

  constructor(private events: SketchbookEvents) {
    const tool = (name: Parameters<typeof icon>[0], label: string, run: () => void) =>
      h('button.iconbtn', { type: 'button', title: label, 'aria-label': label, onclick: run }, icon(name, 15));
    this.list = h('ul.sketchlist', { role: 'list' });
    this.search = h('input.search', { type: 'search', 'aria-label': T.searchSketches, placeholder: T.searchSketches });
    this.search.addEventListener('input', () => {
      this.shown = PAGE;
      this.renderList();
    });
    this.count = h('p.sketchcount.dim.small', { role: 'status' });
    this.files = h('ul.filelist', { role: 'list' });
    this.el = h(
      'div.sketchbook',
      null,
      h('div.panelhead', null, h('h2', null, T.sketchbook), h('span.grow'),
        tool('plus', T.newSketch, () => this.events.newSketch()),
        tool('refresh', T.refresh, () => this.events.refresh()),
        tool('folder', T.openWork, () => this.events.openWork())),
      h('div.sketchsearch', { role: 'search' }, icon('search', 14), this.search),
      this.count,
      this.list,
      h('div.panelhead.sub', null, h('h3', null, T.fileTabs), h('span.grow'),
        tool('plus', T.addFile, () => this.events.addFile())),
      this.files,
    );
    this.list.replaceChildren(h('li.empty', null, T.loading));
    this.renderFiles();
  }

  /** The whole sketchbook; `complete` false says the work folder held more than was read. */
  setSketches(list: SketchEntry[], complete = true): void {
    this.sketches = list;
    this.keys = [];
    this.complete = complete;
    this.loaded = true;
    this.renderList();
  }

  setOpen(sketch: string | null, files: string[], file: string | null, dirty: string[]): void {
    const changed = sketch !== this.current;
    this.current = sketch;
    this.currentFiles = files;
    this.shownFile = file;
    this.dirty = dirty;
    if (changed) this.renderList();
    this.renderFiles();
  }

  private renderList(): void {
    const total = this.sketches.length;
    const query = this.search.value;
    // The search keys are worked out at the first search, not when the sketchbook opens.
    if (query.trim() && this.keys.length !== total) this.keys = this.sketches.map((s) => searchKey(s.path));
    const found = filterSketches(this.sketches, query, this.keys);
    const counted = query.trim() ? T.sketchCountFound(found.length, total) : T.sketchCount(total);
    this.count.textContent = this.loaded ? counted + (this.complete ? '' : ' · ' + T.sketchListCut(total)) : '';
    if (!total) {
      this.list.replaceChildren(h('li.empty', null, T.noSketches, h('br'), T.sketchbookHint));
      return;
    }
    if (!found.length) {
      this.list.replaceChildren(h('li.empty', null, T.noSketchMatch));
      return;
    }
    const rest = found.length - this.shown;
    const more = rest > 0
      ? h('li', null, h('button.secondary.moresketches', { type: 'button', onclick: () => this.showMore() }, T.moreSketches(rest)))
      : null;
    this.list.replaceChildren(
      ...found.slice(0, this.shown).map((s) =>
        h(
          'li',
          null,
          h(
            `button.sketch${s.path === this.current ? '.current' : ''}`,
            { type: 'button', title: s.path, 'aria-current': s.path === this.current ? 'true' : undefined, onclick: () => this.events.open(s.path) },
            icon('book', 15),
            h('span.name', null, s.name),
            s.path !== s.name ? h('span.dim.small', null, s.path.slice(0, -s.name.length - 1)) : null,
          ),
        ),
      ),
      ...(more ? [more] : []),
    );
  }

  private showMore(): void {
    const first = this.shown;
    this.shown += PAGE;
    this.renderList();
    // Keyboard users go on where the new sketches begin.
    (this.list.querySelectorAll('button.sketch')[first] as HTMLElement | undefined)?.focus();
  }

  private renderFiles(): void {
    const section = this.files;
    section.hidden = !this.current;
    (section.previousElementSibling as HTMLElement).hidden = !this.current;
    section.replaceChildren(
      ...this.currentFiles.map((f) =>
        h(
          'li',
          null,
          h(
            `button.file${f === this.shownFile ? '.current' : ''}`,
            { type: 'button', title: f, onclick: () => this.events.openFile(f) },
            icon('file', 14),
            h('span.name', null, f.slice((this.current?.length ?? -1) + 1) || basename(f)),
            this.dirty.includes(f) ? h('span.dot', { title: T.unsavedMark, 'aria-label': T.unsavedMark }) : null,
          ),
        ),
      ),
    );
  }
}

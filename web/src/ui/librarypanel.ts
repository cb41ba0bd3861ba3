// The library manager: search the tool's catalogue, install a chosen version, update,
// remove, and the installed list. Each action runs with live output in the output panel;
// a failure shows the tool's own words here too.
import { longTextBytes, type Bridge, type Reply } from '../bridge';
import { LibrarySearchAnswer, readLibSearchAnswer } from '../libsearch';
import { libraryRows, searchWords, type LibraryRow } from '../managers';
import { T } from '../texts';
import {
  needsLibIndex, parseJson, parseLibList, toolError, unknownFlag, type LibraryInstalled,
} from '../tooljson';
import { h, icon } from './dom';
import type { Busy } from '../state';

export interface ManagerEvents {
  /** Runs the tool with live output under a title; resolves with its reply. */
  run(title: string, args: string[], busy: Busy): Promise<Reply>;
  /** The installed list changed. */
  changed(): void;
}

/** Rows drawn at a time; "더 보기" draws the next ones. */
const PAGE = 40;
/** Asks the tool for each library's latest release and version list only, not every release's details. */
const OMIT_DETAILS = '--omit-releases-details';

export class LibraryPanel {
  readonly el: HTMLElement;
  private input: HTMLInputElement;
  private results: HTMLElement;
  private resultsHead: HTMLElement;
  private installedList: HTMLElement;
  private alert: HTMLElement;
  private found = LibrarySearchAnswer.empty();
  /** Counts searches, so a slow one's reading stops once a newer one has begun. */
  private searchNo = 0;
  private searched = false;
  private shown = PAGE;
  /** False once the tool has refused OMIT_DETAILS (a version without it). */
  private omitDetails = true;
  installed: LibraryInstalled[] = [];

  constructor(private bridge: Bridge, private events: ManagerEvents) {
    this.input = h('input.search', { type: 'search', 'aria-label': T.libSearch, placeholder: T.libSearch });
    const form = h('form.managersearch', { role: 'search', onsubmit: (e: Event) => {
      e.preventDefault();
      void this.search();
    } }, icon('search', 15), this.input, h('button.secondary', { type: 'submit', 'aria-label': T.find }, T.find));
    this.alert = h('div.toolerror', { role: 'alert', hidden: true });
    this.resultsHead = h('div.panelhead.sub', null, h('h3', null, T.libResultsTitle));
    this.results = h('ul.managerlist', { 'aria-label': T.libResultsTitle });
    this.installedList = h('ul.managerlist', { 'aria-label': T.libInstalledTitle });
    this.el = h('div.manager.libraries', null,
      h('div.panelhead', null, h('h2', null, T.libraries)),
      form,
      h('p.dim.small.hint', null, T.libSearchHint),
      this.alert,
      this.resultsHead,
      this.results,
      h('div.panelhead.sub', null, h('h3', null, T.libInstalledTitle)),
      this.installedList);
    this.renderResults();
    this.renderInstalled();
  }

  /** The installed libraries' names, for the self-test state. */
  get names(): string[] {
    return this.installed.map((l) => l.name);
  }

  /** Asks the tool for the installed libraries. */
  async refresh(): Promise<void> {
    const r = await this.bridge.call('cli', { args: ['lib', 'list', '--format', 'json'], whole: true });
    if (!r.ok) return;
    this.installed = parseLibList(parseJson(r.out));
    this.renderInstalled();
    this.renderResults();
    this.events.changed();
  }

  async search(text = this.input.value): Promise<void> {
    const no = ++this.searchNo;
    this.input.value = text;
    this.showError('');
    const words = searchWords(text);
    // The answer is a JSON document: asked for whole, as a log's last characters would not parse.
    const ask = async (): Promise<Reply> => {
      const args = ['lib', 'search', ...words, ...(this.omitDetails ? [OMIT_DETAILS] : []), '--format', 'json'];
      const reply = await this.bridge.call('cli', { args, whole: true });
      if (!reply.ok && this.omitDetails && unknownFlag(reply, OMIT_DETAILS)) {
        this.omitDetails = false;
        return ask();
      }
      return reply;
    };
    let r = await ask();
    // A fresh tool has no catalogue yet: fetch it once, with its output shown, and ask again.
    if (!r.ok && needsLibIndex(r)) {
      const index = await this.events.run(T.libIndexMissing, ['lib', 'update-index'], 'lib');
      if (index.ok) r = await ask();
      else r = index;
    }
    if (!r.ok) {
      this.showError(toolError(r));
      return;
    }
    const current = () => no === this.searchNo;
    // A long answer is read from its bytes: its text as one string is never made.
    const found = await readLibSearchAnswer(longTextBytes(r, 'out') ?? r.out, PAGE);
    if (!current()) return;
    if (!found) {
      this.unreadable();
      return;
    }
    this.found = found;
    this.searched = true;
    this.shown = PAGE;
    this.renderResults();
    // The first page is up; the rest of the answer is read behind it, and one garbled
    // library anywhere still makes the whole answer an error.
    const readable = await found.checkAll(undefined, () => current() && this.found === found);
    if (!current() || this.found !== found) return;
    if (!readable) this.unreadable();
    else this.renderCount();
  }

  // No list rather than an empty one: the tool found something the page could not read.
  private unreadable(): void {
    this.found = LibrarySearchAnswer.empty();
    this.searched = false;
    this.renderResults();
    this.showError(T.libSearchUnreadable);
  }

  private async act(title: string, args: string[]): Promise<void> {
    this.showError('');
    const r = await this.events.run(title, args, 'lib');
    if (!r.ok) this.showError(toolError(r));
    await this.refresh();
  }

  private showError(text: string): void {
    this.alert.hidden = !text;
    this.alert.replaceChildren(...(text ? [h('strong', null, T.toolSaid), h('pre', null, text)] : []));
  }

  private renderResults(): void {
    this.resultsHead.hidden = !this.searched;
    this.results.hidden = !this.searched;
    if (!this.searched) return;
    this.renderCount();
    if (!this.found.count) {
      this.results.replaceChildren(h('li.empty', null, T.libNoResults));
      return;
    }
    const items = this.rows(0, this.shown).map((row) => this.resultRow(row));
    const more = this.moreButton();
    if (more) items.push(more);
    this.results.replaceChildren(...items);
  }

  private renderCount(): void {
    const all = this.found.count;
    const head = this.resultsHead.querySelector('h3')!;
    head.textContent = `${T.libResultsTitle} · ${T.libResultsCount(Math.min(this.shown, all), all)}`;
  }

  // Rows of the answer from `from` up to `to`; a library that turns out unreadable makes
  // the whole answer an error (shown once the click or render that met it is done).
  private rows(from: number, to: number): LibraryRow[] {
    const found = this.found.slice(from, to);
    if (!found) {
      queueMicrotask(() => this.unreadable());
      return [];
    }
    return libraryRows(found, this.installed);
  }

  // "더 보기" adds the next page below the rows already drawn, leaving those as they are.
  private moreButton(): HTMLElement | null {
    if (this.found.count <= this.shown) return null;
    const item = h('li.more', null, h('button.secondary', { type: 'button', onclick: () => {
      const from = this.shown;
      this.shown += PAGE;
      const next = this.rows(from, this.shown).map((row) => this.resultRow(row));
      const more = this.moreButton();
      item.replaceWith(...next, ...(more ? [more] : []));
      this.renderCount();
      (more?.querySelector('button') as HTMLElement | null)?.focus();
    } }, T.more));
    return item;
  }

  private resultRow(row: LibraryRow): HTMLElement {
    const versions = h('select.version', { 'aria-label': T.version },
      ...[...row.versions].reverse().map((v) => h('option', { value: v, selected: v === row.latest }, v)));
    const install = h('button.small.primary', { type: 'button', 'aria-label': T.install, onclick: () =>
      void this.act(T.libInstallTitle(row.name, versions.value), ['lib', 'install', `${row.name}@${versions.value}`]) }, T.install);
    return h('li.item', { 'aria-label': row.name, dataset: { name: row.name } },
      h('div.itemhead', null, h('span.name', null, row.name),
        row.latest ? h('span.badge', null, T.latestVersion(row.latest)) : null,
        row.installed ? h('span.badge.ok', null, T.installedVersion(row.installed)) : null),
      row.author ? h('div.dim.small', null, T.libBy(row.author)) : null,
      row.sentence ? h('div.sentence', null, row.sentence) : null,
      h('div.itemactions', null, versions, install,
        row.canUpdate ? this.updateButton(row.name) : null,
        row.installed ? this.removeButton(row.name) : null));
  }

  private updateButton(name: string): HTMLElement {
    return h('button.small.secondary', { type: 'button', 'aria-label': T.update, onclick: () =>
      void this.act(T.libUpdateTitle(name), ['lib', 'upgrade', name]) }, T.update);
  }

  private removeButton(name: string): HTMLElement {
    return h('button.small.danger', { type: 'button', 'aria-label': T.remove, onclick: () =>
      void this.act(T.libRemoveTitle(name), ['lib', 'uninstall', name]) }, T.remove);
  }

  private renderInstalled(): void {
    if (!this.installed.length) {
      this.installedList.replaceChildren(h('li.empty', null, T.libNoneInstalled));
      return;
    }
    this.installedList.replaceChildren(...this.installed.map((l) =>
      h('li.item', { 'aria-label': l.name, dataset: { name: l.name } },
        h('div.itemhead', null, h('span.name', null, l.name), l.version ? h('span.badge.ok', null, l.version) : null),
        l.sentence ? h('div.sentence', null, l.sentence) : null,
        h('div.itemactions', null, this.updateButton(l.name), this.removeButton(l.name)))));
  }
}

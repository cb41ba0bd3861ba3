// Board packages: the installed ones, search, install, update, remove, and the extra
// package index addresses the tool searches as well.
import type { Bridge } from '../bridge';
import { coreRows, installedCoreRows, searchWords, validIndexUrl, type CoreRow } from '../managers';
import { T } from '../texts';
import {
  parseAdditionalUrls, parseCoreList, parseCoreSearch, parseJson, toolError, type CoreFound, type InstalledCore,
} from '../tooljson';
import { h, icon } from './dom';
import type { ManagerEvents } from './librarypanel';

export class CorePanel {
  readonly el: HTMLElement;
  private input: HTMLInputElement;
  private urlInput: HTMLInputElement;
  private results: HTMLElement;
  private resultsHead: HTMLElement;
  private installedList: HTMLElement;
  private urlList: HTMLElement;
  private alert: HTMLElement;
  private found: CoreFound[] = [];
  private searched = false;
  private urls: string[] = [];
  installed: InstalledCore[] = [];

  constructor(private bridge: Bridge, private events: ManagerEvents) {
    this.input = h('input.search', { type: 'search', 'aria-label': T.coreSearch, placeholder: T.coreSearch });
    const form = h('form.managersearch', { role: 'search', onsubmit: (e: Event) => {
      e.preventDefault();
      void this.search();
    } }, icon('search', 15), this.input, h('button.secondary', { type: 'submit', 'aria-label': T.find }, T.find));
    this.urlInput = h('input.url', { type: 'url', 'aria-label': T.extraUrlInput, placeholder: 'https://…/package_index.json' });
    const urlForm = h('form.managersearch', { onsubmit: (e: Event) => {
      e.preventDefault();
      void this.addUrl();
    } }, this.urlInput, h('button.secondary', { type: 'submit', 'aria-label': T.addUrl }, T.addUrl));
    this.alert = h('div.toolerror', { role: 'alert', hidden: true });
    this.resultsHead = h('div.panelhead.sub', { hidden: true }, h('h3', null, T.coreResultsTitle));
    this.results = h('ul.managerlist', { 'aria-label': T.coreResultsTitle, hidden: true });
    this.installedList = h('ul.managerlist', { 'aria-label': T.coreInstalledTitle });
    this.urlList = h('ul.managerlist.urls', { 'aria-label': T.extraUrls });
    this.el = h('div.manager.cores', null,
      h('div.panelhead', null, h('h2', null, T.boardPackages)),
      form,
      this.alert,
      this.resultsHead,
      this.results,
      h('div.panelhead.sub', null, h('h3', null, T.coreInstalledTitle)),
      this.installedList,
      h('div.panelhead.sub', null, h('h3', null, T.extraUrls)),
      h('p.dim.small.hint', null, T.extraUrlsHint),
      this.urlList,
      urlForm);
    this.setInstalled([]);
    this.renderUrls();
  }

  get ids(): string[] {
    return this.installed.map((c) => c.id);
  }

  /** The installed packages, as `core list` gave them (the workshop asks at start). */
  setInstalled(cores: InstalledCore[]): void {
    this.installed = cores;
    this.installedList.replaceChildren(...(cores.length
      ? installedCoreRows(cores).map((r) => this.item(r))
      : [h('li.empty', null, T.coreNoneInstalled)]));
    this.renderResults();
  }

  async refresh(): Promise<void> {
    const [list, config] = await Promise.all([
      this.bridge.call('cli', { args: ['core', 'list', '--format', 'json'], whole: true }),
      this.bridge.call('cli', { args: ['config', 'dump', '--format', 'json'], whole: true }),
    ]);
    if (list.ok) this.setInstalled(parseCoreList(parseJson(list.out)));
    if (config.ok) {
      this.urls = parseAdditionalUrls(parseJson(config.out));
      this.renderUrls();
    }
  }

  async search(text = this.input.value): Promise<void> {
    this.input.value = text;
    this.showError('');
    const r = await this.bridge.call('cli', { args: ['core', 'search', ...searchWords(text), '--format', 'json'], whole: true });
    if (!r.ok) {
      this.showError(toolError(r));
      return;
    }
    this.found = parseCoreSearch(parseJson(r.out));
    this.searched = true;
    this.renderResults();
  }

  private async act(title: string, args: string[]): Promise<boolean> {
    this.showError('');
    const r = await this.events.run(title, args, 'cores');
    if (!r.ok) this.showError(toolError(r));
    await this.refresh();
    this.events.changed();
    return r.ok === true;
  }

  private async addUrl(): Promise<void> {
    const url = this.urlInput.value.trim();
    if (!validIndexUrl(url)) {
      this.showError(T.badUrl);
      return;
    }
    // The new index is fetched at once, so its packages show in the next search.
    if (await this.act(`${T.addUrl}: ${url}`, ['config', 'add', 'board_manager.additional_urls', url])) {
      this.urlInput.value = '';
      await this.events.run(T.coreSearch, ['core', 'update-index'], 'cores');
    }
  }

  private showError(text: string): void {
    this.alert.hidden = !text;
    this.alert.replaceChildren(...(text ? [h('strong', null, T.toolSaid), h('pre', null, text)] : []));
  }

  private renderResults(): void {
    this.resultsHead.hidden = !this.searched;
    this.results.hidden = !this.searched;
    if (!this.searched) return;
    const rows = coreRows(this.found, this.installed);
    this.results.replaceChildren(...(rows.length ? rows.map((r) => this.item(r)) : [h('li.empty', null, T.coreNoResults)]));
  }

  private item(row: CoreRow): HTMLElement {
    const buttons: HTMLElement[] = [];
    if (!row.installed) {
      buttons.push(h('button.small.primary', { type: 'button', 'aria-label': T.install, onclick: () =>
        void this.act(T.coreInstallTitle(row.id), ['core', 'install', row.id]) }, T.install));
    } else {
      if (row.canUpdate) {
        buttons.push(h('button.small.secondary', { type: 'button', 'aria-label': T.update, onclick: () =>
          void this.act(T.coreUpdateTitle(row.id), ['core', 'upgrade', row.id]) }, T.update));
      }
      buttons.push(h('button.small.danger', { type: 'button', 'aria-label': T.remove, onclick: () =>
        void this.act(T.coreRemoveTitle(row.id), ['core', 'uninstall', row.id]) }, T.remove));
    }
    return h('li.item', { 'aria-label': row.id, dataset: { id: row.id } },
      h('div.itemhead', null, h('span.name', null, row.name),
        row.latest ? h('span.badge', null, T.latestVersion(row.latest)) : null,
        row.installed ? h('span.badge.ok', null, T.installedVersion(row.installed)) : null),
      h('div.dim.small', null, row.id),
      h('div.itemactions', null, ...buttons));
  }

  private renderUrls(): void {
    this.urlList.replaceChildren(...(this.urls.length
      ? this.urls.map((u) => h('li.url', { 'aria-label': u },
        h('span.name', { title: u }, u),
        h('button.iconbtn', { type: 'button', 'aria-label': T.removeUrl, title: T.removeUrl, onclick: () =>
          void this.act(`${T.removeUrl}: ${u}`, ['config', 'remove', 'board_manager.additional_urls', u]) }, icon('trash', 14))))
      : [h('li.empty', null, T.noExtraUrls)]));
  }
}

// The board and port choosers of the toolbar: a port list, and a board button that opens
// a searchable picker over the installed boards.
import type { BoardRef } from '../tooljson';
import type { BoardChoice, PortChoice } from '../state';
import { T } from '../texts';
import { h, icon } from './dom';
import { typedPort } from '../portlist';

export interface BoardPortEvents {
  chooseBoard(board: BoardChoice): void;
  choosePort(address: string): void;
  /** The picker opened: the caller may load the board list now. */
  pickerOpened(): void;
  /** No port is seen: show where the ports are checked. */
  checkPorts(): void;
  /** The port list is about to be looked at: the caller may ask the tool again. */
  portsWanted(): void;
}

/** The port list's entry that opens the field to type a port (no device path starts so). */
const TYPE_PORT = '?type';

/** Boards shown at once in the picker; typing narrows the rest down. */
const PICKER_LIMIT = 200;

export class BoardPort {
  readonly boardButton: HTMLButtonElement;
  readonly portSelect: HTMLSelectElement;
  readonly el: HTMLElement;
  private boardName: HTMLElement;
  private picker: HTMLElement;
  private search: HTMLInputElement;
  private results: HTMLElement;
  private boards: BoardRef[] = [];
  private detected: BoardRef[] = [];
  private loading = true;
  private current = '';
  private currentPort = '';
  private portWrap: HTMLElement;
  private typed: HTMLInputElement;
  private portCheck: HTMLButtonElement;
  /** Whether a port of a real board is seen (the simulator's own port does not count). */
  private boardPortsSeen = false;

  constructor(private events: BoardPortEvents) {
    this.boardName = h('span.value', null, T.noBoard);
    this.boardButton = h(
      'button.chooser',
      { type: 'button', 'aria-label': T.board, 'aria-haspopup': 'dialog', onclick: () => this.toggle() },
      icon('chip', 16),
      this.boardName,
      icon('chevron', 14),
    );
    this.portSelect = h('select.portselect', {
      'aria-label': T.port,
      onfocus: () => this.events.portsWanted(),
      onchange: () => {
        if (this.portSelect.value === TYPE_PORT) this.startTyping();
        else this.events.choosePort(this.portSelect.value);
      },
    });
    this.typed = h('input.typedport', {
      type: 'text', hidden: true, 'aria-label': T.typedPort, placeholder: T.typedPortHint, title: T.typedPortHint,
      autocomplete: 'off', spellcheck: false,
      onkeydown: (e: KeyboardEvent) => this.typedKey(e),
      onblur: () => this.stopTyping(),
    });
    this.portCheck = h('button.portcheck', {
      type: 'button', hidden: true, title: T.portCheckHint, onclick: () => this.events.checkPorts(),
    }, T.portCheck);
    this.search = h('input.search', {
      type: 'search',
      placeholder: T.boardSearch,
      'aria-label': T.boardSearch,
      oninput: () => this.renderResults(),
      onkeydown: (e: KeyboardEvent) => this.searchKey(e),
    });
    this.results = h('ul.results', { role: 'listbox', 'aria-label': T.boardPickerTitle });
    this.picker = h(
      'div.picker',
      { role: 'dialog', 'aria-label': T.boardPickerTitle, hidden: true },
      h('div.pickerhead', null, icon('search', 15), this.search),
      this.results,
    );
    this.el = h(
      'div.boardport',
      null,
      h('div.pickerwrap', null, this.boardButton, this.picker),
      this.portWrap = h('label.portwrap', null, icon('plug', 16), this.portSelect, icon('chevron', 14)),
      this.typed,
      this.portCheck,
    );
    document.addEventListener('pointerdown', (e) => {
      if (!this.picker.hidden && !this.el.querySelector('.pickerwrap')!.contains(e.target as Node)) this.close();
    });
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && !this.picker.hidden) this.close();
    });
  }

  setBoards(boards: BoardRef[], loading = false): void {
    this.boards = boards;
    this.loading = loading;
    if (!this.picker.hidden) this.renderResults();
  }

  /** Boards seen on the chosen port, offered first. */
  setDetected(boards: BoardRef[]): void {
    this.detected = boards;
    if (!this.picker.hidden) this.renderResults();
  }

  /** Says whether any real board's port is seen: without one, the way to the port check shows. */
  setBoardPortsSeen(seen: boolean): void {
    this.boardPortsSeen = seen;
    this.portCheck.hidden = seen;
  }

  render(board: BoardChoice | null, port: PortChoice | null, ports: PortChoice[]): void {
    this.current = board?.fqbn ?? '';
    this.boardName.textContent = board ? board.name || board.fqbn : T.noBoard;
    this.boardButton.title = board ? `${board.name} (${board.fqbn})` : T.noBoard;
    this.boardButton.classList.toggle('unset', !board);
    const options: HTMLOptionElement[] = [];
    if (!port) options.push(h('option', { value: '' }, ports.length ? T.choosePort : T.noPort));
    const all = [...ports];
    if (port && !ports.some((p) => p.address === port.address)) all.push(port);
    for (const p of all) {
      const text = p.connected
        ? p.label && p.label !== p.address && !p.address.endsWith('/' + p.label) ? `${p.label} — ${p.address}` : p.address
        : `${p.address} (${T.notConnected})`;
      options.push(h('option', { value: p.address }, text));
    }
    options.push(h('option', { value: TYPE_PORT }, T.typePortOption));
    this.portSelect.replaceChildren(...options);
    this.portCheck.hidden = this.boardPortsSeen;
    this.currentPort = port?.address ?? '';
    this.portSelect.value = this.currentPort;
    this.portSelect.classList.toggle('disconnected', !!port && !port.connected);
    this.portSelect.title = port ? (port.connected ? port.label : `${port.address} — ${T.notConnected}`) : T.noPort;
  }

  private startTyping(): void {
    this.portSelect.value = this.currentPort;
    this.portWrap.hidden = true;
    this.typed.hidden = false;
    this.typed.value = '/dev/';
    this.typed.setCustomValidity('');
    this.typed.focus();
  }

  private stopTyping(): void {
    if (this.typed.hidden) return;
    this.typed.hidden = true;
    this.portWrap.hidden = false;
  }

  private typedKey(e: KeyboardEvent): void {
    if (e.key === 'Escape') {
      e.preventDefault();
      this.stopTyping();
      this.portSelect.focus();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const port = typedPort(this.typed.value);
      if (!port) {
        this.typed.setCustomValidity(T.badTypedPort);
        this.typed.title = T.badTypedPort;
        this.typed.reportValidity();
        return;
      }
      this.typed.title = T.typedPortHint;
      this.stopTyping();
      this.events.choosePort(port);
      this.portSelect.focus();
    } else {
      this.typed.setCustomValidity('');
    }
  }

  open(): void {
    this.picker.hidden = false;
    this.boardButton.setAttribute('aria-expanded', 'true');
    this.search.value = '';
    this.renderResults();
    this.events.pickerOpened();
    this.search.focus();
  }

  close(): void {
    this.picker.hidden = true;
    this.boardButton.setAttribute('aria-expanded', 'false');
  }

  private toggle(): void {
    if (this.picker.hidden) this.open();
    else this.close();
  }

  private searchKey(e: KeyboardEvent): void {
    const items = [...this.results.querySelectorAll<HTMLElement>('[role=option]')];
    if (e.key === 'ArrowDown' && items.length) {
      e.preventDefault();
      items[0]!.focus();
    } else if (e.key === 'Enter' && items.length) {
      e.preventDefault();
      items[0]!.click();
    }
  }

  private renderResults(): void {
    const words = this.search.value.trim().toLowerCase().split(/\s+/).filter(Boolean);
    const match = (b: BoardRef) => {
      const hay = (b.name + ' ' + b.fqbn).toLowerCase();
      return words.every((w) => hay.includes(w));
    };
    const items: HTMLElement[] = [];
    const detected = this.detected.filter((b) => b.fqbn && match(b));
    if (detected.length) {
      items.push(h('li.group', { role: 'presentation' }, T.detected));
      for (const b of detected) items.push(this.option(b, true));
    }
    const found = this.boards.filter(match);
    for (const b of found.slice(0, PICKER_LIMIT)) items.push(this.option(b, false));
    if (!items.length) {
      items.push(h('li.empty', null, this.loading ? T.loading : this.boards.length ? T.boardPickerEmpty : T.boardListEmpty));
    }
    this.results.replaceChildren(...items);
  }

  private option(b: BoardRef, detected: boolean): HTMLElement {
    const pick = () => {
      this.close();
      this.events.chooseBoard({ fqbn: b.fqbn, name: b.name });
    };
    return h(
      `li.option${detected ? '.detected' : ''}`,
      {
        role: 'option',
        'aria-label': b.name,
        'aria-selected': String(b.fqbn === this.current),
        title: b.fqbn,
        tabindex: '-1',
        onclick: pick,
        onkeydown: (e: KeyboardEvent) => {
          const el = e.currentTarget as HTMLElement;
          if (e.key === 'Enter') pick();
          else if (e.key === 'ArrowDown') (el.nextElementSibling as HTMLElement | null)?.focus();
          else if (e.key === 'ArrowUp') ((el.previousElementSibling as HTMLElement | null) ?? this.search).focus();
        },
      },
      h('span.name', null, b.name, b.fqbn === this.current ? icon('check', 14) : null),
      h('span.dim.small', null, b.fqbn),
    );
  }
}

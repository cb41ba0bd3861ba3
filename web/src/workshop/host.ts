// What a feature of the workshop is given instead of the workshop itself: the bridge, the
// store, the panel tabs, the output panel, messages for the user and the state report.
// Features see only this, so none of them reaches back into the object that composes them.
import type { Bridge } from '../bridge';
import type { BuildResult, Store } from '../state';
import type { PanelTab } from '../ui/layout';

/** Extra parts of MRV.CMDS.state() that panels add (monitor, plotter, …). */
export type StatePart = () => unknown;

/** The side and bottom panels' tabs. */
export interface PanelTabs {
  addSideTab(tab: PanelTab): void;
  addBottomTab(tab: PanelTab): void;
  showSideTab(id: string): void;
  showBottomTab(id: string): void;
  /** The bottom tab shown, or null. */
  readonly bottomTab: string | null;
}

/** The output panel as the runs write to it. */
export interface OutputSink {
  clear(): void;
  note(text: string, kind?: 'info' | 'ok' | 'fail' | 'title'): void;
  append(out: string, err: string, gap?: number): void;
  /** The running tool's last line is whole: show it. */
  end(): void;
  showSummary(build: BuildResult): void;
}

/** Telling the user something, and asking. */
export interface Messages {
  /** A short message that goes away by itself. */
  say(text: string, kind?: 'info' | 'error'): void;
  confirm(text: string): boolean;
  /** The text typed, or null when the user cancelled. */
  prompt(text: string, value: string): string | null;
  alert(text: string): void;
}

export interface Host {
  readonly bridge: Bridge;
  readonly store: Store;
  /** The work folder's absolute path (page paths are relative to it). */
  readonly work: string;
  readonly layout: PanelTabs;
  readonly output: OutputSink;
  readonly messages: Messages;
  /** Adds a part to MRV.CMDS.state(). */
  addStatePart(name: string, part: StatePart): void;
}

// The contract of every bridge command, as the page sees it: where the native side runs it,
// the arguments it reads and the reply it sends. One row per row of the native command table
// (src/bridge/command_table.cpp); a page test reads that table and the commands' sources and
// fails when the two disagree, so a change on one side shows on the other.

/** Where a command runs natively: its row's place in the command table. */
export type Queue = 'main' | 'q' | 'monQ' | 'fastQ';

/**
 * How the native side reads an argument (a value of another type reads as absent there):
 * text, a whole number, any number, true/false, a list of texts, or the id of a call
 * (text or number, as the bridge names requests).
 */
export type ArgKind = 'text' | 'int' | 'number' | 'bool' | 'texts' | 'id';

/** An argument's kind; with "?" the page may leave it out. */
export type ArgSpec = ArgKind | `${ArgKind}?`;

interface KindTypes {
  text: string;
  int: number;
  number: number;
  bool: boolean;
  texts: readonly string[];
  id: string | number;
}

/** One command's row: its queue and its arguments by name. */
export interface CommandRow {
  readonly queue: Queue;
  readonly args: Readonly<Record<string, ArgSpec>>;
}

// ---- Replies ------------------------------------------------------------------------------
// What each command sends when it does its work. Any command may instead refuse ("ok" false
// and "error"), see `Reply`.

/** A reply with nothing but "ok". */
type Done = { ok: true };

/** One item of a folder listing ("ls"). */
export type FileItem = { path: string; dir: boolean; size: number; t: number };

/** A monitor's log file while it is kept. */
export type LogState = { path: string; bytes: number; full: boolean };

/** The progress of a file sent to a board at a pace. */
export type SendingState = { sent: number; total: number; running: boolean; failed: boolean };

/** The simulator's state ("simStart", "simLoad", "simState"). */
type SimStatus = {
  ok: true;
  on: boolean;
  board: string;
  port: string;
  label: string;
  speed: number;
  /** The last pin report, null before the first. */
  pins: unknown;
  /** The last crash while it still stands, null while it runs. */
  crash: unknown;
};

/** A tool run that ended: "ok" when it exited with 0, was not stopped and its output fit. */
type ToolRun = {
  ok: boolean;
  code: number;
  out: string;
  err: string;
  /** With a run that started. */
  ms?: number;
  timeout?: boolean;
  stopped?: boolean;
  /** The output was too large. */
  error?: string;
  /** An upload closed a monitor and opened it again after. */
  monitorReopened?: boolean;
};

type LspDatabase = { ok: true; cppPath: string; cpp: string };

/** Every command's reply; `never` for one that sends none. */
type Replies = {
  /** Checks for an update; answers nothing. */
  update: never;
  /** Opens the address on the desktop and answers nothing; an address it cannot open is
   * answered like an unknown command. */
  openUrl: never;
  openWork: never;
  openPrefs: never;
  shot: { ok: true; jpg_b64: string; jpg_ext: string };
  cliStop: Done;
  lspSend: Done;
  info: {
    ok: true;
    app: string;
    build: string;
    work: string;
    mac: string;
    arch: string;
    cli: string;
    brew: boolean;
    monitor: { on: boolean; port: string; baud: number };
    /** The tool's own version answer, when there is a tool. */
    cliVersion?: string;
    camAuth: string;
  };
  /** A stopped run that had not started yet answers only "ok" false and "stopped" true. */
  cli: ToolRun | { ok: false; stopped: true };
  write: { ok: true; path: string; bytes: number };
  read: { ok: true; text: string };
  ls: { ok: true; files: FileItem[] };
  copyIn: { ok: true; path: string };
  /** "ok" false with "port", "baud" and "text" when the monitor closed at once; "hint" names
   * what the doctor sees in the way of a failed start. */
  monStart:
    | { ok: boolean; port: string; baud: number; text: string; error: string; hint?: string; monitor?: string }
    | { ok: false; error: string; hint?: string };
  monRead: {
    ok: true;
    on: boolean;
    port: string;
    baud: number;
    text: string;
    monitor?: string;
    /** Closed, while the native side looks for the board it follows. */
    following?: true;
    moved?: { from: string; to: string };
    log?: LogState;
    sending?: SendingState;
  };
  /** "ok" false and "on" false when no monitor is open. */
  monSend: { ok: boolean; on: boolean };
  monStop: Done;
  usb: {
    ok: true;
    usb: { name: string; vid: string; pid: string; vendor: string; serial: string; speed: string }[];
    ports: string[];
    monitor: { on: boolean; port: string };
  };
  cams: { ok: true; auth: number; cams: { id: string; name: string; kind: string }[] };
  camAsk: { ok: boolean };
  doctor: { ok: true; checks: { id: string; ok: boolean; title: string; detail: string; fix: string }[] };
  getCli: { ok: true; cli: string; version: string; cliVersion: string };
  sketches: { ok: true; paths: string[]; t: number[]; taken: string[]; complete: boolean };
  lspStart: LspDatabase & { session: number; dir: string; server: string };
  lspDb: LspDatabase;
  lspStop: Done;
  lspFind: { ok: true; found: false } | { ok: true; found: true; path: string; server: string };
  lspHeader: { ok: true; path: string; text: string };
  monList: { ok: true; monitors: { monitor: string; port: string; baud: number; on: boolean; log: string | null }[] };
  /** The log's state while there is one; "on" false once it ended. */
  monLog: { ok: true; on: boolean } & Partial<LogState>;
  /** The sending state (none after a stop with nothing sent); "ok" false and "on" false when
   * the monitor is closed. */
  monSendFile: ({ ok: true } & Partial<SendingState>) | { ok: false; on: false };
  simStart: SimStatus;
  /** A firmware refused by the simulator also says why in "code". */
  simLoad: SimStatus | { ok: false; error: string; code: string };
  simReset: Done;
  simPin: Done;
  simAnalog: Done;
  simStop: Done;
  simState: SimStatus;
};

// ---- The table ------------------------------------------------------------------------------

/** Every command, in the native table's order. */
export const COMMANDS = {
  update: { queue: 'main', args: {} },
  openUrl: { queue: 'main', args: { url: 'text' } },
  openWork: { queue: 'main', args: {} },
  openPrefs: { queue: 'main', args: {} },
  shot: { queue: 'main', args: { cam: 'text?' } },
  /** Without "run" it stops whatever runs. */
  cliStop: { queue: 'main', args: { run: 'id?' } },
  lspSend: { queue: 'main', args: { session: 'int', text: 'text' } },
  info: { queue: 'fastQ', args: {} },
  cli: { queue: 'q', args: { args: 'texts', stream: 'bool?', timeout: 'number?', whole: 'bool?' } },
  write: { queue: 'fastQ', args: { path: 'text', text: 'text', base64: 'bool?' } },
  read: { queue: 'fastQ', args: { path: 'text', base64: 'bool?' } },
  ls: { queue: 'fastQ', args: { path: 'text?' } },
  copyIn: { queue: 'fastQ', args: { from: 'text', to: 'text' } },
  // "monitor" names one of several monitors; without it, the main one.
  monStart: { queue: 'monQ', args: { port: 'text', baud: 'int?', monitor: 'text?' } },
  monRead: { queue: 'monQ', args: { all: 'bool?', monitor: 'text?' } },
  monSend: { queue: 'monQ', args: { text: 'text?', end: 'text?', hex: 'text?', escapes: 'bool?', monitor: 'text?' } },
  monStop: { queue: 'monQ', args: { monitor: 'text?' } },
  usb: { queue: 'fastQ', args: {} },
  cams: { queue: 'fastQ', args: {} },
  camAsk: { queue: 'fastQ', args: {} },
  doctor: { queue: 'fastQ', args: { port: 'text?' } },
  getCli: { queue: 'q', args: {} },
  sketches: { queue: 'fastQ', args: {} },
  lspStart: { queue: 'fastQ', args: { sketch: 'text', fqbn: 'text' } },
  lspDb: { queue: 'fastQ', args: { sketch: 'text', fqbn: 'text' } },
  lspStop: { queue: 'fastQ', args: { session: 'int' } },
  lspFind: { queue: 'fastQ', args: {} },
  lspHeader: { queue: 'fastQ', args: { sketch: 'text', fqbn: 'text', path: 'text' } },
  monList: { queue: 'monQ', args: {} },
  monLog: { queue: 'monQ', args: { on: 'bool?', dir: 'text?', stamps: 'bool?', limit: 'int?', monitor: 'text?' } },
  monSendFile: { queue: 'monQ', args: { stop: 'bool?', path: 'text?', rate: 'int?', monitor: 'text?' } },
  simStart: { queue: 'monQ', args: { board: 'text' } },
  simLoad: { queue: 'monQ', args: { path: 'text' } },
  simReset: { queue: 'monQ', args: {} },
  simPin: { queue: 'monQ', args: { pin: 'int', drive: 'text' } },
  simAnalog: { queue: 'monQ', args: { channel: 'int', mv: 'int' } },
  simStop: { queue: 'monQ', args: {} },
  simState: { queue: 'fastQ', args: {} },
} as const satisfies { readonly [K in keyof Replies]: CommandRow };

// ---- Types drawn from the table -------------------------------------------------------------

export type CommandName = keyof typeof COMMANDS;

type Spec<K extends CommandName> = (typeof COMMANDS)[K]['args'];
type Flat<T> = { [P in keyof T]: T[P] };
type Needed<S> = { -readonly [P in keyof S as S[P] extends ArgKind ? P : never]: KindTypes[S[P] & ArgKind] };
type Optional<S> = {
  -readonly [P in keyof S as S[P] extends `${ArgKind}?` ? P : never]?: S[P] extends `${infer B extends ArgKind}?`
    ? KindTypes[B]
    : never;
};

/** The arguments of the command `K`. */
export type Args<K extends CommandName> = Flat<Needed<Spec<K>> & Optional<Spec<K>>>;

/** The commands that answer (the others are only ever sent). */
export type Answered = { [K in CommandName]: [Replies[K]] extends [never] ? never : K }[CommandName];

/** The refusal every command may answer with: "ok" false and "error". A reply that is no
 * object at all reaches the page as an empty one, so both may be absent. */
type Refusal = { ok?: false; error?: string };

type KeysOf<U> = U extends unknown ? keyof U : never;
/** Each shape of a union with the other shapes' keys as absent, so every key can be read
 * before the reply is told apart by "ok". */
type Even<U, All = U> = U extends unknown ? Flat<U & { [P in Exclude<KeysOf<All>, keyof U>]?: undefined }> : never;

/** Any command's reply as received: "ok" always, "error" on refusal, further keys per command. */
export interface AnyReply {
  ok?: boolean;
  error?: string;
  [key: string]: unknown;
}

/**
 * The reply of the command `K`: what it sends when it does its work, or a refusal. Without
 * `K`, any command's reply. The page still gets whatever the native side sent; the types say
 * what the native code sets.
 */
export type Reply<K extends CommandName = never> = [K] extends [never] ? AnyReply : Even<Replies[K] | Refusal>;

/** The refusal's words: the reply's "error" when it is text, else "". */
export function errorText(reply: { readonly error?: unknown }): string {
  return typeof reply.error === 'string' ? reply.error : '';
}

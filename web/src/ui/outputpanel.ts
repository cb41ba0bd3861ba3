// The output panel: the running tool's text, drawn at most once per frame, bounded in
// size, with compiler messages that jump to their place in the editor.
import { memoryPercent } from '../memorybar';
import { ToolLineSplitter, TextTail, type OutLine } from '../output';
import { parseDiagnosticLine, type Diagnostic, type SketchContext } from '../diagnostics';
import type { BuildResult } from '../state';
import { T } from '../texts';
import { h, icon } from './dom';
import { VirtualLog, type LogRow } from './virtuallog';

/** Lines kept; older ones leave from the top. */
const MAX_LINES = 20000;

interface OutRow extends LogRow {
  /** The compiler message of the line: undefined until the row is first drawn. */
  diag?: Diagnostic | null;
  tool: boolean;
}

export interface OutputEvents {
  jump(file: string, line: number, col: number): void;
  context(): SketchContext | null;
}

export class OutputPanel {
  readonly el: HTMLElement;
  private log: VirtualLog<OutRow>;
  private summary: HTMLElement;
  private placeholder: HTMLElement;
  private splitter = new ToolLineSplitter();
  private tail = new TextTail(20000);

  constructor(private events: OutputEvents) {
    this.summary = h('div.summary', { hidden: true });
    this.log = new VirtualLog<OutRow>(MAX_LINES, (row, el) => this.decorate(row, el), T.output);
    this.log.el.classList.add('log');
    this.log.el.addEventListener('click', (e) => this.clicked(e));
    this.log.el.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') this.clicked(e);
    });
    const clear = h(
      'button.iconbtn.clear', { type: 'button', title: T.clearOutput, 'aria-label': T.clearOutput, onclick: () => this.clear() },
      icon('trash', 15),
    );
    this.placeholder = h('div.placeholder', null, T.outputEmpty);
    this.el = h('div.output', null, this.summary, h('div.logwrap', null, this.log.el, this.placeholder, clear));
  }

  /** The last 20,000 characters shown. */
  get text(): string {
    return this.tail.value;
  }

  clear(): void {
    this.log.clear();
    this.tail.clear();
    this.splitter.flush();
    this.summary.hidden = true;
    this.summary.replaceChildren();
    this.placeholder.hidden = false;
  }

  /** A line of the page's own (a title, a result), not from the tool. */
  note(text: string, kind: 'info' | 'ok' | 'fail' | 'title' = 'info'): void {
    this.tail.append(text + '\n');
    this.add([{ text, stream: 'info' }], kind);
  }

  /** Text of the tool, as it comes; `gap` bytes of it were left out before this piece. */
  append(out: string, err: string, gap = 0): void {
    if (gap > 0) {
      // The unfinished lines end where the text was left out.
      this.add(this.splitter.flush());
      this.note(T.outputGap(gap), 'info');
    }
    if (out) {
      this.tail.append(out);
      this.add(this.splitter.push('out', out));
    }
    if (err) {
      this.tail.append(err);
      this.add(this.splitter.push('err', err));
    }
  }

  /** The run ended: show its unfinished lines too. */
  end(): void {
    const rest = this.splitter.flush();
    if (rest.length) this.tail.append('\n');
    this.add(rest);
  }

  private add(lines: OutLine[], kind = ''): void {
    if (!lines.length) return;
    this.placeholder.hidden = true;
    this.log.append(lines.map((l) => ({ text: l.text, cls: kind ? `${l.stream} ${kind}` : l.stream, tool: l.stream !== 'info' })));
  }

  showSummary(build: BuildResult): void {
    const parts: Node[] = [];
    const errors = build.diagnostics.filter((d) => d.severity === 'error').length;
    const warnings = build.diagnostics.filter((d) => d.severity === 'warning').length;
    const title = build.stopped
      ? T.stopped
      : build.ok
        ? build.kind === 'upload' ? T.uploadOk : T.compileOk
        : build.kind === 'upload' ? T.uploadFailed : T.compileFailed;
    parts.push(
      h(`span.badge.${build.ok ? 'ok' : 'fail'}`, null, icon(build.ok ? 'check' : 'warn', 14), title),
      h('span.dim', null, T.seconds(build.ms)),
    );
    if (errors || warnings) parts.push(h('span.dim', null, T.errorsCount(errors, warnings)));
    if (build.size) {
      if (build.size.flash) parts.push(meter(T.flash, build.size.flash.used, build.size.flash.max));
      if (build.size.ram) parts.push(meter(T.ram, build.size.ram.used, build.size.ram.max));
    }
    this.summary.replaceChildren(...parts);
    this.summary.hidden = false;
  }

  /** Draws what gathered, without waiting for the next frame. */
  flush(): void {
    this.log.draw();
  }

  // Compiler messages are recognised when their row is first drawn: a flood of output costs
  // only the rows in view.
  private decorate(row: OutRow, el: HTMLElement): void {
    if (row.diag === undefined) {
      const ctx = this.events.context();
      row.diag = row.tool && ctx && row.text.includes(': ') ? parseDiagnosticLine(row.text, ctx) : null;
      if (row.diag && !ctx!.files.includes(row.diag.file)) row.diag = { ...row.diag, file: '' };
    }
    const d = row.diag;
    if (!d) return;
    el.classList.add('diag', d.severity);
    if (d.file) {
      el.classList.add('jump');
      el.tabIndex = 0;
      el.setAttribute('role', 'button');
      Object.assign(el.dataset, { file: d.file, line: String(d.line), col: String(d.col) });
    }
  }

  private clicked(e: Event): void {
    const d = this.log.rowOf(e.target)?.diag;
    if (d?.file) this.events.jump(d.file, d.line, d.col);
  }
}

function meter(label: string, used: number, max: number): HTMLElement {
  const share = max > 0 ? Math.min(1, used / max) : 0;
  const fill = h('span.fill');
  fill.style.width = (share * 100).toFixed(1) + '%';
  const level = share >= 0.9 ? 'high' : share >= 0.75 ? 'mid' : 'low';
  const amount = max > 0 ? `${T.bytesOf(used, max)} · ${memoryPercent(used, max)}%` : T.bytesUsed(used);
  return h(
    `span.meter.${level}`,
    {
      role: 'meter', 'aria-label': label, 'aria-valuemin': '0', 'aria-valuemax': String(max || used),
      'aria-valuenow': String(used), 'aria-valuetext': amount,
    },
    h('span.meterlabel', null, label),
    h('span.meteramount', null, amount),
    h('span.bar', null, fill),
  );
}

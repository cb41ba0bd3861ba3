// The simulated board's panel: the Uno's pins drawn as a board, outputs lit when high,
// PWM duty, buttons on inputs (hold to press, or a short click to toggle), sliders on A0-A5,
// each pin's mode, the speed, a crash and the restart.
import { errorText, type Bridge } from '../bridge';
import { applySimEvent, initialSim, pcText, pinName, PWM_PINS, simFits, SIM_PINS, type SimState } from '../sim';
import { T } from '../texts';
import { h, icon } from './dom';

export interface SimEvents {
  say(text: string, kind?: 'info' | 'error'): void;
}

/** A press held this long is a hold, let go on release; a shorter one toggles. */
const HOLD_MS = 300;

interface PinView {
  root: HTMLElement;
  led: HTMLElement;
  mode: HTMLElement;
  duty: HTMLElement;
  press: HTMLButtonElement;
}

export class SimPanel {
  readonly el: HTMLElement;
  state: SimState = initialSim;
  private status: HTMLElement;
  private crashLine: HTMLElement;
  private pins: PinView[] = [];
  private sliders: { input: HTMLInputElement; value: HTMLElement }[] = [];
  private pressed = new Set<number>();
  private starting: Promise<string> | null = null;

  constructor(private bridge: Bridge, private events: SimEvents) {
    this.status = h('span.simstatus', { role: 'status' }, T.simOff);
    this.crashLine = h('p.simcrash', { role: 'alert', hidden: true });
    const reset = h('button.small.secondary', { type: 'button', 'aria-label': T.simRestart, onclick: () => void this.restart() },
      icon('refresh', 15), T.simRestart);
    const digital = h('div.simrow', null);
    for (let pin = 0; pin < 14; pin++) digital.append(this.pinView(pin));
    const analog = h('div.simrow.analog', null);
    for (let ch = 0; ch < 6; ch++) {
      const pin = 14 + ch;
      const value = h('span.simvolt', null, '0.00 V');
      const input = h('input', { type: 'range', min: '0', max: '5000', step: '10', value: '0', 'aria-label': pinName(pin),
        oninput: () => this.setAnalog(ch, Number(input.value)) });
      this.sliders.push({ input, value });
      analog.append(h('label.simanalog', null, h('span.simname', null, pinName(pin)), input, value, this.pinView(pin, false)));
    }
    this.el = h('section.simpanel', { 'aria-label': T.sim },
      h('div.simhead', null, h('strong', null, T.simBoard), this.status, reset),
      this.crashLine,
      h('div.simboard', { role: 'group', 'aria-label': T.simPins }, digital, analog));
  }

  /** Whether `address` is the simulator's port. */
  isPort(address: string): boolean {
    return this.state.on && address !== '' && address === this.state.port;
  }

  /**
   * The simulator's port for the board `fqbn`, starting the simulator when the board is one
   * it stands in for; "" when it is not.
   */
  async portFor(fqbn: string | undefined): Promise<string> {
    if (!fqbn || !simFits(fqbn)) return '';
    if (this.state.on && this.state.board === fqbn) return this.state.port;
    this.starting ??= this.bridge.call('simStart', { board: fqbn }).then((r) => {
      this.starting = null;
      if (!r.ok || typeof r.port !== 'string') return '';
      this.state = { ...this.state, on: true, board: fqbn, port: r.port };
      this.render();
      return r.port;
    });
    return this.starting;
  }

  /** Loads the firmware a build left; false (and says why) when it is refused. */
  async load(path: string): Promise<boolean> {
    const r = await this.bridge.call('simLoad', { path });
    if (!r.ok) this.events.say(errorText(r) || T.simLoadFailed, 'error');
    return r.ok === true;
  }

  /** One event of the simulator (window.__mrvSim). */
  event(ev: unknown): void {
    const next = applySimEvent(this.state, ev);
    if (next === this.state) return;
    this.state = next;
    this.render();
  }

  private async restart(): Promise<void> {
    const r = await this.bridge.call('simReset');
    if (!r.ok) this.events.say(errorText(r) || T.simOff, 'error');
  }

  private setAnalog(ch: number, mv: number): void {
    const analog = this.state.analog.slice();
    analog[ch] = mv;
    this.state = { ...this.state, analog };
    this.sliders[ch]!.value.textContent = `${(mv / 1000).toFixed(2)} V`;
    this.bridge.fire('simAnalog', { channel: ch, mv });
  }

  private drive(pin: number, down: boolean): void {
    if (down) this.pressed.add(pin);
    else this.pressed.delete(pin);
    // A button pulls against the pin's rest: to ground on a pull-up, to 5 V on a plain input.
    const toGround = this.state.modes[pin] === 'pullup';
    this.bridge.fire('simPin', { pin, drive: down ? (toGround ? 'low' : 'high') : 'none' });
    this.pins[pin]!.press.setAttribute('aria-pressed', String(down));
  }

  private pinView(pin: number, withButton = true): HTMLElement {
    const led = h('span.simled', { 'aria-hidden': 'true' });
    const mode = h('span.simmode', null, '');
    const duty = h('span.simduty', null, '');
    let downAt = 0;
    const press = h('button.simpress', {
      type: 'button', 'aria-label': pinName(pin), 'aria-pressed': 'false', title: T.simPress(pinName(pin)),
      onpointerdown: () => {
        downAt = performance.now();
        if (!this.pressed.has(pin)) this.drive(pin, true);
        else downAt = -1;
      },
      onpointerup: () => {
        if (downAt < 0) this.drive(pin, false);
        else if (performance.now() - downAt >= HOLD_MS) this.drive(pin, false);
      },
      onkeydown: (e: KeyboardEvent) => {
        if (e.key === ' ' || e.key === 'Enter') {
          e.preventDefault();
          this.drive(pin, !this.pressed.has(pin));
        }
      },
    }, pinName(pin));
    const root = h('div.simpin', { dataset: { pin: String(pin), pwm: PWM_PINS.includes(pin) ? '1' : '0' } },
      led, withButton ? press : h('span.simname', null, pinName(pin)), mode, duty);
    this.pins[pin] = { root, led, mode, duty, press };
    return root;
  }

  private render(): void {
    const s = this.state;
    this.status.textContent = !s.on ? T.simOff : T.simSpeed(s.speed);
    this.crashLine.hidden = !s.crash;
    if (s.crash) this.crashLine.textContent = T.simCrashed(T.simCrashReason(s.crash.reason), pcText(s.crash.pc));
    for (let pin = 0; pin < SIM_PINS; pin++) {
      const v = this.pins[pin]!;
      const out = s.modes[pin] === 'output';
      const duty = s.pwm[pin] ?? -1;
      v.root.classList.toggle('high', s.levels[pin] === 1);
      v.root.classList.toggle('out', out);
      v.led.style.opacity = duty >= 0 ? String(0.15 + (0.85 * duty) / 255) : '';
      v.mode.textContent = T.simMode(s.modes[pin] ?? 'input');
      v.duty.textContent = duty >= 0 ? `PWM ${Math.round((duty * 100) / 255)}%` : '';
      v.press.disabled = out;
    }
  }
}

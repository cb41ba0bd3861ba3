// The simulated board as the page sees it: its events folded into one state, which boards it
// stands in for, and where a build for it leaves its firmware.

export const SIM_PINS = 20; // D0-D13, then A0-A5 as D14-D19
export const PWM_PINS: readonly number[] = [3, 5, 6, 9, 10, 11];

export type PinMode = 'output' | 'input' | 'pullup';

export interface SimCrash {
  reason: string;
  pc: number;
}

export interface SimState {
  on: boolean;
  board: string;
  port: string;
  /** Simulated time over real time, last second. */
  speed: number;
  /** Levels of D0-D19 (A0-A5 are D14-D19). */
  levels: number[];
  modes: PinMode[];
  /** PWM duty 0-255 while a timer drives the pin, else -1. */
  pwm: number[];
  /** Voltages set on A0-A5, in millivolts. */
  analog: number[];
  crash: SimCrash | null;
}

export const initialSim: SimState = {
  on: false,
  board: '',
  port: '',
  speed: 0,
  levels: Array(SIM_PINS).fill(0),
  modes: Array(SIM_PINS).fill('input'),
  pwm: Array(SIM_PINS).fill(-1),
  analog: Array(6).fill(0),
  crash: null,
};

/** Whether the simulator stands in for the board `fqbn`: the ATmega328P boards at 16 MHz. */
export function simFits(fqbn: string): boolean {
  const [pkg, arch, board, options = ''] = fqbn.split(':');
  if (pkg !== 'arduino' || arch !== 'avr') return false;
  const opts = options.split(',');
  if (board === 'uno') return true;
  // The Nano also comes with an ATmega168; without a choice it is the ATmega328P.
  if (board === 'nano') return !opts.some((o) => o.startsWith('cpu=')) || opts.includes('cpu=atmega328') || opts.includes('cpu=atmega328old');
  return board === 'pro' && opts.includes('cpu=16MHzatmega328');
}

/** The pin's name as the board prints it: D0-D13, A0-A5. */
export function pinName(pin: number): string {
  return pin < 14 ? `D${pin}` : `A${pin - 14}`;
}

const MODES: Record<string, PinMode> = { o: 'output', i: 'input', u: 'pullup' };

/** Folds one event of the simulator into the state; anything unknown leaves it as it was. */
export function applySimEvent(s: SimState, ev: unknown): SimState {
  if (!ev || typeof ev !== 'object') return s;
  const e = ev as Record<string, unknown>;
  switch (e.ev) {
    case 'pins': {
      const d = typeof e.d === 'string' ? e.d : '';
      const m = typeof e.m === 'string' ? e.m : '';
      if (d.length !== SIM_PINS || m.length !== SIM_PINS) return s;
      const pwm = Array.isArray(e.pwm) && e.pwm.length === SIM_PINS ? e.pwm.map((v) => (typeof v === 'number' ? v : -1)) : s.pwm;
      return { ...s, levels: [...d].map((c) => (c === '1' ? 1 : 0)), modes: [...m].map((c) => MODES[c] ?? 'input'), pwm };
    }
    case 'speed':
      return typeof e.speed === 'number' ? { ...s, speed: e.speed } : s;
    case 'crash':
      return { ...s, crash: { reason: typeof e.reason === 'string' ? e.reason : '', pc: typeof e.pc === 'number' ? e.pc : 0 } };
    case 'reset':
    case 'loaded':
      return { ...s, crash: null };
    case 'exit':
      return { ...s, on: false, speed: 0 };
    default:
      return s;
  }
}

/** The program counter as the disassembler shows it: a byte address in hex. */
export function pcText(pc: number): string {
  return `0x${pc.toString(16).padStart(4, '0')}`;
}

/** The folder a build for the simulator writes its firmware to, inside the work folder. */
export function simBuildDir(work: string, sketch: string): string {
  const name = sketch.replace(/\/+$/, '').split('/').pop() || 'sketch';
  return `${work.replace(/\/+$/, '')}/.simulator/${name}`;
}

/** The firmware file a build leaves in `dir` for the sketch: <sketch>.ino.elf. */
export function simFirmware(dir: string, sketch: string): string {
  const name = sketch.replace(/\/+$/, '').split('/').pop() || 'sketch';
  return `${dir}/${name}.ino.elf`;
}

/** What MRV.CMDS.state() reports as "sim". */
export function simSnapshot(s: SimState): Record<string, unknown> {
  return {
    on: s.on,
    board: s.board,
    speed: s.speed,
    pins: { digital: s.levels.slice(0, 14), analog: s.analog.slice() },
  };
}

// The port list: one union of every source that knows ports (the USB scan, the tool's
// `board list`, the port the monitor is reading, …), each port once, in the order the
// sources are given, with the best label any source has for it.
import type { DetectedPort } from './tooljson';

export interface PortEntry {
  address: string;
  /** What to call it ('' when the source has no name for it). */
  label: string;
}

/** One source's ports. */
export type PortSource = readonly PortEntry[];

/** Every port of the sources once; a port's label is the first non-empty one given. */
export function unionPorts(sources: readonly PortSource[]): PortEntry[] {
  const out = new Map<string, PortEntry>();
  for (const source of sources) {
    for (const p of source) {
      if (!p.address) continue;
      const had = out.get(p.address);
      if (!had) out.set(p.address, { address: p.address, label: p.label });
      else if (!had.label && p.label) had.label = p.label;
    }
  }
  return [...out.values()];
}

/** The USB scan's serial ports, named from `names` (board or device names). */
export function usbSource(addresses: readonly string[], names: ReadonlyMap<string, string>): PortSource {
  return addresses.map((address) => ({ address, label: names.get(address) ?? '' }));
}

/**
 * The tool's serial ports (every protocol "serial": ttyS, ttyAMA, rfcomm, pts, …), named by
 * the board seen on them, else by the tool's label when it says more than the address.
 */
export function toolSource(detected: readonly DetectedPort[]): PortSource {
  return detected
    .filter((d) => d.protocol === 'serial' || d.protocol === '')
    .map((d) => {
      const board = d.boards.find((b) => b.name)?.name ?? '';
      return { address: d.address, label: board || (d.label !== d.address ? d.label : '') };
    });
}

/** The port the monitor has open: it is there, whatever the scans say. */
export function monitorSource(open: boolean, address: string): PortSource {
  return open && address ? [{ address, label: '' }] : [];
}

/**
 * A port typed by hand, tidied, or null when it cannot be one: a device path below /dev
 * (never an option for the tool, never a way out of /dev).
 */
export function typedPort(text: string): string | null {
  const t = text.trim();
  if (!/^\/dev\/[A-Za-z0-9._+\-/]+$/.test(t)) return null;
  if (t.split('/').some((part) => part === '..' || part === '.')) return null;
  return t.replace(/\/+$/, '').replace(/\/{2,}/g, '/');
}

// The memory bars' percentage, worked out as the board tool prints its own (a whole number
// rounded down), so the bar and the tool's line never disagree.

/** `used` as a whole percentage of `max`, rounded down; 0 when there is no maximum. */
export function memoryPercent(used: number, max: number): number {
  if (!(max > 0) || !(used > 0)) return 0;
  return Math.floor((Math.round(used) * 100) / Math.round(max));
}

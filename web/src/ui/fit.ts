// Keeps a toolbar on one line: when its labelled buttons do not fit, it turns to icons
// (their tooltips and accessible names stay), and back to labels when there is room again.

/** Whether the bar needs its compact form: its content is wider than the bar itself. */
export function overflows(bar: { scrollWidth: number; clientWidth: number }): boolean {
  return bar.scrollWidth > bar.clientWidth + 1;
}

/** Watches `bar` and sets the class "compact" while its full form does not fit. */
export function fitToolbar(bar: HTMLElement): void {
  let frame = 0;
  const fit = () => {
    frame = 0;
    bar.classList.remove('compact');
    if (overflows(bar)) bar.classList.add('compact');
  };
  const schedule = () => {
    if (!frame) frame = requestAnimationFrame(fit);
  };
  const resizes = new ResizeObserver(schedule);
  resizes.observe(bar);
  // Text that grows in place (the desktop's text scale) widens the bar's parts, not the bar.
  const watchParts = () => {
    for (const part of Array.from(bar.children)) resizes.observe(part);
  };
  watchParts();
  // Content changes (a longer port or sketch name) can need the other form too.
  new MutationObserver(() => {
    watchParts();
    schedule();
  }).observe(bar, { subtree: true, childList: true, characterData: true });
  schedule();
}

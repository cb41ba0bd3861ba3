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
  new ResizeObserver(schedule).observe(bar);
  // Content changes (a longer port or sketch name) can need the other form too.
  new MutationObserver(schedule).observe(bar, { subtree: true, childList: true, characterData: true });
  schedule();
}

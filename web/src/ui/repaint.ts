// Drawn without compositing (no graphics device), WebKit paints only the changed parts of the
// page into whichever of its buffers comes next, and now and then one buffer misses a change
// drawn into another: a part of the page that was removed (the stop button when a build ends)
// stays on screen until something draws over it again. A change of the root's background is
// a repaint of the whole view that every buffer takes, so asking for one once the page has
// settled after such a change leaves every buffer whole again. Its pixels do not change.

const kSettleFrames = 2;

let pending = false;

/** Repaints the whole page once, a few frames from now (calls while one waits are merged). */
export function repaintWholeViewSoon(): void {
  if (pending) return;
  pending = true;
  let frames = kSettleFrames;
  const step = (): void => {
    if (--frames > 0) {
      requestAnimationFrame(step);
      return;
    }
    pending = false;
    const style = document.documentElement.style;
    // Either value paints the same pixels; switching between them is what repaints.
    style.backgroundImage = style.backgroundImage ? '' : 'linear-gradient(transparent, transparent)';
  };
  requestAnimationFrame(step);
}

// Shared by the workshop and reference scripts: tells the bench that the editor waits for
// keys (through the page's bridge call `call`), then times each real key from its event to
// the end of the frame that shows it, and to the end of the page's own work on the key (its
// handlers and the editor's update, which run in the key's task, before any frame).
// Resolves with { frame, handled }: the times in ms.
async function typeKeys(call, count = 150) {
  const times = [];
  const handled = [];
  let done;
  const finished = new Promise((r) => (done = r));
  const origin = performance.timeOrigin;
  const onKey = (e) => {
    // Only keys that type a character: the Shift that xdotool presses for capitals changes
    // nothing in the editor and would flatter the times (and end the count too early).
    if (e.key.length !== 1) return;
    // The event's own time when it is on the page's clock (high-resolution, a moment ago);
    // otherwise the moment it reached the page.
    const now = performance.now();
    const stamp = e.timeStamp > 1e12 ? e.timeStamp - origin : e.timeStamp;
    const t0 = stamp <= now && now - stamp < 1000 ? stamp : now;
    const after = new MessageChannel();
    after.port1.onmessage = () => handled.push(performance.now() - t0);
    after.port2.postMessage(0);
    requestAnimationFrame(() => {
      // A message posted from the frame's callbacks runs once that frame's rendering is done.
      const ch = new MessageChannel();
      ch.port1.onmessage = () => {
        times.push(performance.now() - t0);
        if (times.length >= count) done();
      };
      ch.port2.postMessage(0);
    });
  };
  document.addEventListener('keydown', onKey, true);
  await call('write', { path: 'bench-type-go', text: String(count) });
  // Bounded, and generous: on a loaded machine a key can take a good part of a second.
  await Promise.race([finished, new Promise((r) => setTimeout(r, 180000))]);
  document.removeEventListener('keydown', onKey, true);
  if (times.length < count) throw new Error('only ' + times.length + ' of ' + count + ' keys arrived');
  return { frame: times, handled };
}

// The launch figure's clicks can reach a loaded page late: one landing after the cursor is
// placed would move it, or select from where it was to where the view scrolled. From here
// on the page takes no mouse input from the user (the script's own clicks still work).
function holdMouse() {
  for (const type of ['mousedown', 'mouseup', 'mousemove', 'click', 'dblclick'])
    document.addEventListener(type, (e) => {
      if (!e.isTrusted) return;
      e.stopPropagation();
      e.preventDefault();
    }, true);
}

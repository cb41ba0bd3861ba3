// Self-test script for the reference page (codemirror_ref.html in the program's window):
// the same launch mark and keystroke timing as the workshop's script.
%KEYS%
const pending = new Map();
let next = 0;
window.__mrvRes = (id, result) => {
  const done = pending.get(id);
  if (done) {
    pending.delete(id);
    done(result);
  }
};
const call = (op, args) => new Promise((resolve) => {
  const id = 'r' + ++next;
  pending.set(id, resolve);
  window.webkit.messageHandlers.mrv.postMessage({ ...args, op, id });
});
try {
  const end = Date.now() + 40000;
  while (!performance.getEntriesByName('mrv-key-shown').length && Date.now() < end)
    await new Promise((r) => setTimeout(r, 10));
  const shown = performance.getEntriesByName('mrv-key-shown');
  const out = { keyShownEpochMs: shown.length ? performance.timeOrigin + shown[0].startTime : 0 };
  await call('write', { path: 'bench-launch-seen', text: '' });
  holdMouse();
  await new Promise((r) => setTimeout(r, 500));
  const view = window.refView;
  out.typedAtLaunch = (view.state.doc.toString().match(/x/g) || []).length;
  // The launch figure's clicks and keys may have changed the text: the keys go into the
  // sketch as the workshop opens it. Both pages then settle for a second (background parse).
  const sketch = await (await fetch('big.ino')).text();
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: sketch } });
  view.focus();
  view.dispatch({ selection: { anchor: view.state.doc.line(2500).to }, scrollIntoView: true });
  await new Promise((r) => setTimeout(r, 1000));
  await new Promise((r) => requestAnimationFrame(r));
  const typed = await typeKeys(call);
  out.keyToFrameMs = typed.frame;
  out.keyHandledMs = typed.handled;
  out.typedLine = view.state.doc.line(2500).text;
  return JSON.stringify(out);
} catch (e) {
  return JSON.stringify({ error: String(e) + ' ' + String(e && e.stack) });
}

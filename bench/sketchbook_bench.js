// Runs inside the workshop page as the self-test script; returns the figures as JSON.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(r));
async function until(what, probe, ms = 30000) {
  const end = Date.now() + ms;
  while (!(await probe())) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(10);
  }
}
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length ? s[Math.floor(s.length / 2)] : 0; };
const call = (op, args = {}) => MRV.workshop.bridge.call(op, args);
// Until the list is on screen: the next frame, after style and layout of what was drawn.
const drawn = async () => { await frame(); document.body.getBoundingClientRect(); };
try {
  const out = {};
  await until('the workshop', () => window.MRV && performance.getEntriesByName('mrv-editable').length);
  const open = [], reply = [], ls = [], trip = [], search = [];
  for (let i = 0; i < 10; i++) {
    await sleep(50);
    let t = performance.now();
    await MRV.workshop.refreshSketchbook();
    await drawn();
    open.push(performance.now() - t);
    t = performance.now();
    await call('sketches');
    reply.push(performance.now() - t);
    t = performance.now();
    await call('ls', { path: '' });
    ls.push(performance.now() - t);
    t = performance.now();
    await call('read', { path: 'no/such/file.ino' });
    trip.push(performance.now() - t);
    const box = document.querySelector('.sketchsearch input');
    t = performance.now();
    box.value = 'Sketch' + (i * 7);
    box.dispatchEvent(new Event('input'));
    await drawn();
    search.push(performance.now() - t);
    box.value = '';
    box.dispatchEvent(new Event('input'));
  }
  out.openMs = median(open);
  out.replyMs = median(reply);
  out.lsMs = median(ls);
  out.tripMs = median(trip);
  out.searchMs = median(search);
  out.listed = MRV.workshop.sketches.length;
  return JSON.stringify(out);
} catch (e) {
  return JSON.stringify({ error: String(e && e.stack || e) });
}

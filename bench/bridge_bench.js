// Self-test body for the bridge benchmark: round trips page -> native -> page through the
// real bridge. Returns JSON figures; times in milliseconds.
const pending = new Map();
let next = 0;
window.__mrvRes = (id, result) => {
  const done = pending.get(id);
  if (done) {
    pending.delete(id);
    done(result);
  }
};
const call = (message) => new Promise((resolve) => {
  const id = 'b' + ++next;
  pending.set(id, resolve);
  message.id = id;
  window.webkit.messageHandlers.mrv.postMessage(message);
});
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const time = async (fn) => {
  const t = performance.now();
  await fn();
  return performance.now() - t;
};
const rounds = 5;
const out = {};
const nav = performance.getEntriesByType('navigation')[0];
out.loadFinishedEpochMs = performance.timeOrigin + nav.loadEventEnd;

for (let i = 0; i < 200; i++)
  await call({ op: 'nope' });

// Round trips one after another, each round beside its reference in the same window: bare
// evaluations in the main view, one after the other, rounds alternating.
const seq = [];
const bare = [];
for (let r = 0; r < rounds; r++) {
  seq.push(await time(async () => { for (let i = 0; i < 1000; i++) await call({ op: 'nope' }); }));
  bare.push((await call({ op: 'bareLoop', count: 1000 })).ms);
}
out.sequential1000Ms = median(seq);
out.bare1000Ms = median(bare);
out.sequentialRatio = median(seq.map((s, i) => s / bare[i]));

const par = [];
for (let r = 0; r < rounds; r++)
  par.push(await time(() => Promise.all(Array.from({ length: 1000 }, () => call({ op: 'nope' })))));
out.parallel1000Ms = median(par);

for (const [name, bytes] of [['reply1MiBMs', 1 << 20], ['reply8MiBMs', 8 << 20]]) {
  const xs = [];
  for (let r = 0; r < rounds; r++) {
    let size = 0;
    xs.push(await time(async () => { size = (await call({ op: 'read', bytes: bytes })).data.length; }));
    if (size !== bytes)
      throw new Error('short reply: ' + size);
  }
  out[name] = median(xs);
}

// Bursts posted in one go: how long until every reply is in, the longest gap between the
// page's frames and the longest the UI process's main loop went without its 10 ms timer.
const burst = async (n, withInfo) => {
  await call({ op: 'stall' });
  let frames = 0;
  let longestFrameMs = 0;
  let lastFrame = performance.now();
  let drawing = true;
  const frame = (t) => {
    longestFrameMs = Math.max(longestFrameMs, t - lastFrame);
    lastFrame = t;
    frames++;
    if (drawing)
      requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  await new Promise((r) => setTimeout(r, 200));
  const t0 = performance.now();
  const all = [];
  for (let i = 0; i < n; i++)
    all.push(call({ op: withInfo && i % 10 === 0 ? 'info' : 'nope' }));
  const postMs = performance.now() - t0;
  await Promise.all(all);
  const answeredMs = performance.now() - t0;
  drawing = false;
  const ui = await call({ op: 'stall' });
  return { postMs, answeredMs, longestFrameMs, longestUiStallMs: ui.longestMs, rssMb: ui.rssMb, threads: ui.threads };
};
// The reference for the frame gaps: the same page drawing with nothing else to do.
{
  let last = await new Promise((r) => requestAnimationFrame(r));
  let longest = 0;
  const end = last + 1000;
  while (last < end) {
    const t = await new Promise((r) => requestAnimationFrame(r));
    longest = Math.max(longest, t - last);
    last = t;
  }
  out.idleFrameMs = longest;
}
out.idleRssMb = (await call({ op: 'stall' })).rssMb;
if (typeof roundTripsOnly === 'undefined') {
  out.burst20k = await burst(20000, false);
  out.burst100k = await burst(100000, true);
  await new Promise((r) => setTimeout(r, 3000));
  out.afterRssMb = (await call({ op: 'stall' })).rssMb;
}
return JSON.stringify(out);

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

const seq = [];
for (let r = 0; r < rounds; r++)
  seq.push(await time(async () => { for (let i = 0; i < 1000; i++) await call({ op: 'nope' }); }));
out.sequential1000Ms = median(seq);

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
return JSON.stringify(out);

// Body of the self-test's async function on plain.html: a burst of messages posted in one
// go, on the serial tool queue, the monitor queue and the concurrent queue, with a menu
// action chosen while it is answered. Returns JSON of named checks.
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const kBurst = 20000;
const got = [];
let menuAt = -1;
window.__mrvRes = (id, result) => got.push([id, result]);
window.__mrvMenu = (cmd) => { if (cmd === 'save' && menuAt < 0) menuAt = got.length; };
const post = (m) => window.webkit.messageHandlers.mrv.postMessage(m);
const ops = ['cli', 'monRead', 'usb'];
post({ op: 'menuSoon', id: 'menu' });
for (let i = 0; i < kBurst; i++)
  post({ op: ops[i % 3], id: i, tag: String(i) });
const end = Date.now() + 120000;
while (got.length < kBurst + 1 && Date.now() < end)
  await wait(20);
const c = {};
const replies = got.filter(([id]) => id !== 'menu');
c.allAnswered = replies.length === kBurst || replies.length;
c.allOk = replies.every(([id, r]) => r && r.ok === true && r.tag === String(id)) || 'a reply was not ok';
// Each serial queue answers in the order its messages were posted.
for (const [k, op] of ops.entries()) {
  if (op === 'usb')
    continue;
  const ids = replies.map(([id]) => Number(id)).filter((id) => id % 3 === k);
  c['inOrder_' + op] = ids.every((id, n) => n === 0 || id > ids[n - 1]) || 'out of order';
}
c.seenOnce = new Set(replies.map(([id]) => id)).size === replies.length || 'a reply came twice';
c.menuDuringBurst = (menuAt >= 0 && menuAt < kBurst) || { menuAt: menuAt };

// One turn posting more than the extension holds for the socket: the later messages, which
// find no room, are refused under their ids; the earlier ones are answered; each once.
const kBig = 48;
const pad = 'x'.repeat(1 << 20);
const big = new Map();
window.__mrvRes = (id, result) => big.set(id, (big.get(id) || []).concat([result]));
for (let i = 0; i < kBig; i++)
  post({ op: 'nope', id: 'big-' + i, pad: pad });
const bigEnd = Date.now() + 60000;
while (big.size < kBig && Date.now() < bigEnd)
  await wait(20);
const full = '보낼 메시지가 너무 많이 밀려 있어요 — 잠시 뒤에 다시 보내 주세요';
const refused = [];
for (let i = 0; i < kBig; i++) {
  const r = big.get('big-' + i);
  if (r && r.length === 1 && r[0].ok === false && r[0].error === full)
    refused.push(i);
}
c.bigAnsweredOnce = (big.size === kBig && [...big.values()].every((r) => r.length === 1)) || { answered: big.size };
c.bigSomeRefused = refused.length > 0 || 'none refused';
c.bigRefusedAreTheLast = refused.every((i, n) => i === kBig - refused.length + n) || { refused: refused };
return JSON.stringify(c);

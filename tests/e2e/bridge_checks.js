// Body of the self-test's async function on bridge.html. Returns JSON of named checks;
// each is true when it holds, or what was seen instead. Placeholders in %...% are
// filled in by the driver.
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const got = [];
window.__mrvRes = (id, result) => got.push({ id: id, idType: typeof id, result: result });
const post = (m) => window.webkit.messageHandlers.mrv.postMessage(m);
const until = async (pred, ms) => {
  const end = Date.now() + (ms || 5000);
  while (!pred()) {
    if (Date.now() > end)
      return false;
    await wait(5);
  }
  return true;
};
const reply = (id) => got.find((g) => g.id === id);
const order = (id) => got.findIndex((g) => g.id === id);
const eq = (a, b) => JSON.stringify(a) === JSON.stringify(b) || { seen: a, expected: b };
const unknown = (op) => ({ error: '모르는 명령 ' + op, ok: false });
// Posts a sentinel and waits for it: every message posted before it on the same queue
// has been answered, and any reply to an earlier fast message has had time to arrive.
let sentinels = 0;
const settle = async () => {
  const id = 'sentinel-' + ++sentinels;
  post({ op: 'nope', id: id });
  await until(() => reply(id));
  await wait(300);
};
const c = {};

// Bootstrap object in the main frame.
c.macMain = eq(window.MRV_MAC, { ver: '%VER%', build: %BUILD%, work: '%WORK%' });
c.macKeys = eq(Object.keys(window.MRV_MAC), ['ver', 'build', 'work']);

// Ids: a number comes back as its decimal text, none as "0", text unchanged.
post({ op: 'nope', id: 7 });
post({ op: 'nope' });
post({ op: 'nope', id: 'a"b\\c' });
post({ op: 'nope', id: 2.5 });
post({ op: 'nope', id: '한글 \u2028 </script>' });
await until(() => got.length >= 5);
c.idNumber = eq(reply('7') && [reply('7').idType, reply('7').result], ['string', unknown('nope')]);
c.idMissing = eq(reply('0') && reply('0').result, unknown('nope'));
c.idQuotes = eq(reply('a"b\\c') && reply('a"b\\c').result, unknown('nope'));
c.idFraction = !!reply('2.5') || got.map((g) => g.id);
c.idUnicode = !!reply('한글 \u2028 </script>') || got.map((g) => g.id);

// The op is echoed in the refusal: quotes, backslashes, slashes and markup survive.
const tricky = 'x"y\\z</script>\u2028\n';
post({ op: tricky, id: 'tricky' });
post({ op: 'monitorX', id: 'monq' });
post({ op: 'OpenWork', id: 'capital' });
post({ op: 'openUrl', id: 2 });
post({ op: 'openUrl', url: '', id: 'url-empty' });
post({ op: 'openUrl', url: 5, id: 'url-number' });
post({ op: 'openUrl', url: 'not a url', id: 'url-space' });
await until(() => reply('tricky') && reply('monq') && reply('capital') && reply('2') && reply('url-empty')
  && reply('url-number') && reply('url-space'));
c.trickyOp = eq(reply('tricky') && reply('tricky').result, unknown(tricky));
c.monPrefix = eq(reply('monq') && reply('monq').result, unknown('monitorX'));
c.capitalOpenWork = eq(reply('capital') && reply('capital').result, unknown('OpenWork'));
c.openUrlWithoutUrl = eq(reply('2') && reply('2').result, unknown('openUrl'));
c.openUrlEmpty = eq(reply('url-empty') && reply('url-empty').result, unknown('openUrl'));
c.openUrlNumber = eq(reply('url-number') && reply('url-number').result, unknown('openUrl'));
c.openUrlSpace = eq(reply('url-space') && reply('url-space').result, unknown('openUrl'));

// Main-thread operations that never reply (the driver checks what they did).
got.length = 0;
post({ op: 'openUrl', url: 'https://example.invalid/docs?a=1', id: 'ou' });
post({ op: 'openWork', id: 'ow' });
post({ op: 'openPrefs', id: 'op' });
post({ op: 'update', id: 3 });
// The photo: one reply, with the camera's message when there is no camera.
post({ op: 'shot', cam: 'X', id: 9 });
post({ op: 'shot', cam: 5, id: 'shot-number-cam' });
await until(() => reply('9') && reply('shot-number-cam'));
await settle();
const silent = got.filter((g) => ['ou', 'ow', 'op', '3'].includes(g.id)).map((g) => g.id);
c.silentOps = eq(silent, []);
const shot = reply('9') && reply('9').result;
c.shotFails = (shot && shot.ok === false && typeof shot.error === 'string' && shot.error.length > 0
  && Object.keys(shot).length === 2) || shot;
c.shotNumberCam = (reply('shot-number-cam') && reply('shot-number-cam').result.ok === false) || got;

// Malformed bodies produce nothing at all.
got.length = 0;
const cyclic = { op: 'nope', id: 'cyclic' };
cyclic.self = cyclic;
for (const body of ['str', 5, [1, 2], { id: 5 }, { op: 5, id: 'op-number' }, { op: null, id: 'op-null' }, null,
  undefined, true, cyclic, { op: 'nope', id: 'fn', f: () => 1 }])
  try { post(body); } catch (e) { }
await settle();
c.malformedSilent = eq(got.map((g) => g.id).filter((id) => !id.startsWith('sentinel')), ['fn']);

// No message is lost without a word: texts holding lone surrogates arrive with U+FFFD in
// their place; a message nested too deeply to handle is answered with a refusal under its
// id, whether the application or the page's own JSON finds it too deep, and is never
// performed. Only one whose id is itself too deep goes unanswered.
got.length = 0;
const nest = (n, leaf) => {
  let v = leaf;
  for (let i = 0; i < n; i++)
    v = [v];
  return v;
};
const tooDeep = { error: '메시지가 너무 깊게 중첩됐어요', ok: false };
post({ op: 'nope\ud800', id: 'lone-op' });
post({ op: 'nope', id: 'lone-id-\udc00' });
post({ op: 'write', path: 'lone.txt', text: 'a\ud800b\ud83d\ude00', id: 'lone-write' });
post({ op: 'nope', id: 'deep-app', d: nest(2000, 0) });
post({ op: 'nope', id: 'deep-page', d: nest(1000000, 0) });
post({ op: 'openWork', id: 'deep-main', d: nest(2000, 0) });
post({ op: 'nope', id: 'not-deep', d: nest(900, 0) });
post({ op: 'nope', id: nest(2000, 'x') });
post({ op: 'nope', id: nest(1000000, 'x') });
await settle();
c.loneOp = eq(reply('lone-op') && reply('lone-op').result, unknown('nope\ufffd'));
c.loneId = eq(reply('lone-id-\ufffd') && reply('lone-id-\ufffd').result, unknown('nope'));
c.loneWrite = eq(reply('lone-write') && reply('lone-write').result,
  { bytes: 9, ok: true, path: '%WORK%/lone.txt' });
c.deepApp = eq(reply('deep-app') && reply('deep-app').result, tooDeep);
c.deepPage = eq(reply('deep-page') && reply('deep-page').result, tooDeep);
c.deepMainOp = eq(reply('deep-main') && reply('deep-main').result, tooDeep);
c.notDeep = eq(reply('not-deep') && reply('not-deep').result, unknown('nope'));
c.answeredOnce = eq(got.map((g) => g.id).filter((id) => !id.startsWith('sentinel')).sort(),
  ['deep-app', 'deep-main', 'deep-page', 'lone-id-\ufffd', 'lone-op', 'lone-write', 'not-deep']);

// Routing: the tool queue is serial, the monitor queue is its own, the concurrent queue
// does not hold a quick command behind a slow one.
got.length = 0;
post({ op: 'cli', ms: 400, tag: 'first', id: 'cli-1' });
post({ op: 'cli', ms: 0, tag: 'second', id: 'cli-2' });
post({ op: 'monRead', ms: 0, id: 'mon-1' });
post({ op: 'usb', ms: 1500, id: 'usb-slow' });
post({ op: 'nope', id: 'fast' });
await until(() => reply('cli-2') && reply('usb-slow') && reply('mon-1'));
c.cliInOrder = (order('cli-1') >= 0 && order('cli-1') < order('cli-2')) || got.map((g) => g.id);
c.cliResult = eq(reply('cli-1') && reply('cli-1').result, { ok: true, tag: 'first' });
c.monNotBehindCli = order('mon-1') < order('cli-1') || got.map((g) => g.id);
c.fastNotBehindSlow = (order('fast') >= 0 && order('fast') < order('usb-slow')) || got.map((g) => g.id);

// Large replies arrive whole.
got.length = 0;
post({ op: 'read', bytes: 1 << 20, id: 'big' });
await until(() => reply('big'));
c.bigReply = (reply('big') && reply('big').result.data.length === 1 << 20) || 'missing';
// A long text reaches the page as bytes, read as text only when it is asked for; the
// reply otherwise looks as any other. A short one stays in the reply's script.
{
  const r = reply('big') ? reply('big').result : {};
  const bytes = r.__mrvBytes && r.__mrvBytes.data;
  c.bigAsBytes = (bytes instanceof Uint8Array && bytes.length === 1 << 20 && bytes[0] === 0x78
    && !Object.keys(r).includes('__mrvBytes')) || Object.keys(r);
  c.bigAsText = (typeof r.data === 'string' && r.data === 'x'.repeat(1 << 20)
    && JSON.stringify(r) === JSON.stringify({ ok: true, data: 'x'.repeat(1 << 20) })) || 'not its text';
  r.data = 'replaced';
  c.bigWritable = r.data === 'replaced' || r.data.length;
  got.length = 0;
  post({ op: 'read', bytes: 1000, id: 'small' });
  post({ op: 'read', bytes: 64 << 20, id: 'bound' });
  await until(() => reply('small') && reply('bound'), 60000);
  c.smallAsScript = (reply('small').result.data === 'x'.repeat(1000) && !reply('small').result.__mrvBytes) || 'as bytes';
  const atBound = reply('bound').result.__mrvBytes;
  c.replyAtTheBound = (atBound && atBound.data.length === 64 << 20 && atBound.data[(64 << 20) - 1] === 0x78) || 'missing';
  got.length = 0;
}

// Frames: the bootstrap object only in main frames; messages from a same-origin frame
// are taken, from another host's frame and from a sandboxed frame (also when it tries to
// pass for an in-app one) never.
got.length = 0;
const frame = (src) => {
  const f = document.createElement('iframe');
  f.src = src;
  document.body.appendChild(f);
  return f;
};
frame('/child.html?id=frame-same');
frame('%FOREIGN%/child.html?id=frame-foreign');
frame('%FOREIGN%/child.html?id=frame-foreign-spoof&spoof');
frame('%FOREIGN%/child.html?id=frame-foreign-deep&deep');
const sandboxed = document.createElement('iframe');
sandboxed.setAttribute('sandbox', 'allow-scripts');
sandboxed.src = '/child.html?id=frame-sandbox';
document.body.appendChild(sandboxed);
const framed = ['frame-same', 'frame-foreign', 'frame-foreign-spoof', 'frame-foreign-deep', 'frame-sandbox'];
await until(() => framed.every((n) => notes[n]));
await settle();
c.framesPosted = eq(framed.map((n) => notes[n] && notes[n].posted), [true, true, true, true, true]);
c.spoofTried = (notes['frame-foreign-spoof'] && notes['frame-foreign-spoof'].spoofed) || notes['frame-foreign-spoof'];
c.noMacInFrames = eq(['frame-same', 'frame-foreign', 'frame-sandbox'].map((n) => notes[n] && notes[n].mac),
  ['undefined', 'undefined', 'undefined']);
c.sandboxOrigin = eq(notes['frame-sandbox'] && notes['frame-sandbox'].origin, 'null');
const frameReplies = got.map((g) => g.id).filter((id) => id.startsWith('frame-')).sort();
c.onlyInAppFrameAnswered = eq(frameReplies, ['frame-same']);

// What a reply sets off in promise reactions runs before any other task of the page, as
// after an evaluation by the web view: a timer the reply function starts comes after the
// code that awaited the reply.
{
  const seen = [];
  for (let i = 0; i < 20; i++) {
    await new Promise((resolve) => {
      window.__mrvRes = () => {
        setTimeout(() => seen.push('timer'), 0);
        resolve();
      };
      post({ op: 'nope', id: 'reaction-' + i });
    });
    seen.push('awaited');
    await wait(5);
  }
  window.__mrvRes = (id, result) => got.push({ id: id, idType: typeof id, result: result });
  c.replyReactionsBeforeOtherTasks = eq(seen.filter((s, i) => i % 2 === 0 && s !== 'awaited').length, 0);
}

// A pop-up on an in-app address: its main frame has the bootstrap object, and what it
// posts is answered in the main page.
got.length = 0;
const w = window.open('/popup.html', '_blank');
// The first document of a new window is an empty one that is complete at once.
await until(() => {
  try { return w.location.pathname === '/popup.html' && w.document.readyState === 'complete'; } catch (e) { return false; }
});
c.macInPopup = eq(w && w.MRV_MAC, window.MRV_MAC);
await until(() => reply('from-popup'));
c.popupAnswered = eq(reply('from-popup') && reply('from-popup').result, unknown('nope'));

return JSON.stringify(c);

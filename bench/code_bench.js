// Runs inside the workshop page as the self-test script: code help's figures in the real
// window, for a 5-line and a 5,000-line sketch. Returns them as JSON.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(r));
async function until(what, probe, ms = 30000) {
  const end = Date.now() + ms;
  while (!(await probe())) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(2);
  }
}
const state = () => MRV.CMDS.state();
// With a trace (the program started with MRV_LSP_TRACE), the page's own steps of each
// completion, on the same clock as the program's trace: milliseconds since the epoch.
const TRACE = typeof MRV_TRACE !== 'undefined' && MRV_TRACE;
const trace = [];
const wall = () => performance.timeOrigin + performance.now();
const note = (step, text = '') => { if (TRACE) trace.push([wall(), step, String(text).slice(0, 96)]); };
try {
  const out = {};
  await until('the workshop', () => window.MRV && state().tool === true);
  const code = MRV.workshop.code;
  const view = MRV.workshop.editor.view;
  if (TRACE) {
    const bridge = code.host.bridge;
    const post = bridge.post;
    bridge.post = (m) => {
      if (m.op === 'lspSend') note('page-sent', m.text);
      post(m);
    };
    const complete = code.complete;
    code.complete = function (ctx) {
      note('source-asked');
      const r = complete.call(this, ctx);
      r.then(() => note('source-answered'));
      return r;
    };
    const events = MRV.workshop.editor.events;
    const changed = events.changed;
    events.changed = (path) => {
      note('editor-changed');
      changed(path);
      note('editor-changed-done');
    };
    const edited = code.edited;
    code.edited = function (...a) {
      note('code-edited');
      return edited.apply(this, a);
    };
    const receive = code.receive;
    code.receive = function (session, text) {
      note('page-got', text);
      return receive.call(this, session, text);
    };
  }
  // Resolves when `probe` holds, checked on every change of the editor's DOM.
  const whenDom = (probe, ms = 10000) => new Promise((resolve, reject) => {
    if (probe()) return resolve(performance.now());
    const obs = new MutationObserver(() => {
      if (probe()) {
        obs.disconnect();
        clearTimeout(timer);
        resolve(performance.now());
      }
    });
    const timer = setTimeout(() => { obs.disconnect(); reject(new Error('timed out')); }, ms);
    obs.observe(view.dom, { childList: true, subtree: true, attributes: true });
  });
  const typeLine = (line, text) => {
    const at = view.state.doc.line(line).from;
    view.dispatch({ changes: { from: at, insert: text + '\n' }, selection: { anchor: at + text.length }, userEvent: 'input.type' });
  };
  const dropLine = (line) => {
    const l = view.state.doc.line(line);
    view.dispatch({ changes: { from: l.from, to: l.to + 1, insert: '' }, userEvent: 'delete' });
  };

  async function measure(name, trials) {
    const r = { open: [], completion: [], answer: [], error: [] };
    for (let round = 0; round < 2; round++) {
      // The second opening is the warm one: the tool's and the server's caches are filled.
      const b0 = code.published;
      await MRV.workshop.saveAll();
      await MRV.CMDS.open('Other');
      await until('the other sketch', () => code.on && code.published > b0, 30000);
      const before = code.published;
      const t0 = performance.now();
      note('open', name);
      await MRV.CMDS.open(name);
      await until('first diagnostics', () => code.published > before, 30000).catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(state().code)} ${document.querySelector('.toast')?.textContent} ${state().sketch} ${state().board}`);
      });
      r.open.push(performance.now() - t0);
    }
    const file = `${name}/${name}.ino`;
    const setupLine = view.state.doc.toString().split('\n').findIndex((l) => l.startsWith('void setup')) + 2;
    view.focus();
    await sleep(500);
    for (let i = 0; i < trials; i++) {
      const t0 = performance.now();
      note('key');
      typeLine(setupLine, '  Serial.');
      note('key-handled');
      const shown = await whenDom(() => [...view.dom.querySelectorAll('.cm-tooltip-autocomplete li')]
        .some((li) => /println/.test(li.textContent)));
      if (TRACE) trace.push([performance.timeOrigin + shown, 'shown', '']);
      r.completion.push(shown - t0);
      r.answer.push(code.answerMs);
      view.dispatch({ selection: { anchor: 0 } });
      dropLine(setupLine);
      await sleep(150);
    }
    for (let i = 0; i < Math.max(5, trials / 4); i++) {
      const t0 = performance.now();
      typeLine(setupLine, `  undefinedThing${i}();`);
      const shown = await whenDom(() => MRV.workshop.editor.diagnosticLines(file).includes(setupLine));
      r.error.push(shown - t0);
      dropLine(setupLine);
      await until('the error gone', () => !MRV.workshop.editor.diagnosticLines(file).includes(setupLine), 10000).catch(() => {});
      await sleep(100);
    }
    // Typing while the server works: the longest frame.
    let worst = 0;
    let frames = 0;
    let over = 0;
    let last = await frame();
    const endAt = performance.now() + 3000;
    let n = 0;
    while (performance.now() < endAt) {
      typeLine(setupLine + (n++ % 2), `  int typed${n} = ${n};`);
      const now = await frame();
      worst = Math.max(worst, now - last);
      if (now - last > 17) over++;
      frames++;
      last = now;
    }
    // Saved, so opening the next sketch asks nothing.
    await MRV.workshop.saveAll();
    r.frameMax = worst;
    r.frames = frames;
    r.framesOver16 = over;
    return r;
  }
  out.small = await measure('Small', 40);
  out.big = await measure('Big', 20);
  out.server = code.server;
  if (TRACE) out.trace = trace;
  return JSON.stringify(out);
} catch (e) {
  return JSON.stringify({ error: e instanceof Error ? `${e.message} at ${e.stack}` : String(e) });
}

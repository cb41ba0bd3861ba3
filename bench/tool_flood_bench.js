// Runs floods and big searches through the workshop's own controls; returns the figures.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, probe, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(10);
  }
}
const result = {};
try {
  await until('the workshop', () => window.MRV && MRV.workshop && MRV.CMDS.state().tool === true);
  const bridge = MRV.workshop.bridge;
  const phase = (p) => bridge.call('write', { path: 'bench-phase', text: p });
  // Frame gaps from animation-frame timestamps while `measuring`.
  let last = 0, maxGap = 0, measuring = false, started = 0, longGaps = [], gapLog = [], stallLog = [];
  const tick = (t) => {
    if (measuring && last) {
      maxGap = Math.max(maxGap, t - last);
      if (t - last > 20) gapLog.push([Date.now(), t - last]);
      if (t - last > 100) longGaps.push([Math.round(last - started), Math.round(t - last)]);
    }
    last = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  // The page's longest stall: a 5 ms timer's longest wait. Animation frames alone can miss
  // one (a long parse in a promise reaction has been seen to leave no gap between them).
  let beatLast = performance.now(), stall = 0;
  setInterval(() => {
    const now = performance.now();
    if (measuring) stall = Math.max(stall, now - beatLast);
    if (measuring && now - beatLast > 20) stallLog.push([Date.now(), now - beatLast]);
    beatLast = now;
  }, 5);
  const measure = async (name, work) => {
    await phase(name);
    maxGap = 0;
    stall = 0;
    longGaps = [];
    gapLog = [];
    stallLog = [];
    measuring = true;
    const t0 = performance.now();
    started = t0;
    const r = await work();
    measuring = false;
    await phase('after ' + name);
    return { ...r, wallMs: performance.now() - t0, maxGapMs: maxGap, stallMs: stall, longGaps: longGaps.slice(0, 12) };
  };

  // How long the output panel takes with each piece, apart from drawing.
  let appendMax = 0, appendTotal = 0;
  const output = MRV.workshop.output;
  const append = output.append.bind(output);
  output.append = (...a) => {
    const t = performance.now();
    append(...a);
    const d = performance.now() - t;
    appendMax = Math.max(appendMax, d);
    appendTotal += d;
  };
  await phase('idle');
  await sleep(1000);
  // The reference: frame gaps of the same page, idle, in the same run on the same machine.
  result.idle = await measure('idle', async () => {
    await sleep(3000);
    return {};
  });
  await phase('idle');
  await sleep(1000);
  for (const kind of ['raw', 'lines']) {
    result['flood ' + kind] = await measure('flood ' + kind, async () => {
      appendMax = appendTotal = 0;
      const r = await MRV.workshop.runManaged('flood', ['lib', 'list', '--flood=' + kind], 'lib');
      return { ok: r.ok === true, toolMs: r.ms, replyChars: String(r.out ?? '').length, appendMaxMs: appendMax,
        appendTotalMs: appendTotal };
    });
    await phase('idle');
    await sleep(3000);
  }
  result['stop during flood'] = await measure('flood stop', async () => {
    const run = MRV.workshop.runManaged('flood', ['lib', 'list', '--flood=forever'], 'lib');
    await sleep(3000);
    const asked = performance.now();
    await MRV.workshop.stop();
    const r = await run;
    return { stopped: r.stopped === true, stopToReplyMs: performance.now() - asked };
  });

  // Searches: the first page after the tool has answered.
  await bridge.call('write', { path: '.stand-in-lib-index', text: '' });
  await bridge.call('write', { path: '.stand-in-lib-count', text: '5000' });
  let lastSearch = null;
  const call = bridge.call.bind(bridge);
  bridge.call = async (op, args, options) => {
    const sent = performance.now();
    const r = await call(op, args, options);
    if (op === 'cli' && args && Array.isArray(args.args) && args.args[1] === 'search') lastSearch = { r, sent, at: performance.now(), atDate: Date.now() };
    return r;
  };
  const tab = [...document.querySelectorAll('[role=tab]')].find((t) => t.getAttribute('aria-label') === '라이브러리' || t.textContent.trim() === '라이브러리');
  tab.click();
  const panel = document.querySelector('#side-panel-libraries');
  const field = await until('the search field', () => panel.querySelector('input[type=search]'));
  // Opening the panel asks for the installed list; tool runs go one at a time, so a search
  // sent now would wait for it, and that wait is no part of showing the answer.
  await bridge.call('cli', { args: ['lib', 'list', '--format', 'json'] });
  const rows = () => panel.querySelectorAll('ul[aria-label^="찾은"] li.item').length;
  const heading = () => panel.querySelector('.panelhead.sub h3').textContent;
  for (const [name, shortAnswer, count] of [['search, short answer', true, 5003], ['search, whole answer', false, 5000]]) {
    if (!shortAnswer) await bridge.call('write', { path: '.bench-no-omit', text: '' });
    field.value = shortAnswer ? '' : 'generated';
    result[name] = await measure(name, async () => {
      lastSearch = null;
      await bridge.call('write', { path: '.bench-tool-ended', text: '' });
      const before = performance.now();
      panel.querySelector('form button[type=submit]').click();
      await until('the first page', () => (lastSearch && lastSearch.r.ok && rows() >= 40 && heading().includes(`${count}개 가운데`) ? true : null));
      const shown = performance.now();
      const shownAt = Date.now();
      const head = heading();
      const ended = await bridge.call('read', { path: '.bench-tool-ended' });
      const r = lastSearch.r;
      return {
        toolMs: r.ms,
        // From the end of the tool's process to the first page: reading its output, the
        // reply, parsing, drawing (a tool without the short answer is asked twice; the
        // second counts).
        firstPageAfterToolMs: ended.ok ? shownAt - Number(String(ended.text).trim()) : NaN,
        callToFirstPageLessToolMs: shown - lastSearch.sent - r.ms,
        clickToFirstPageMs: shown - before,
        replyToFirstPageMs: shown - lastSearch.at,
        heading: head,
        // The part the tool's run has no share in: from its end to the first page.
        replyAfterToolMs: ended.ok ? lastSearch.atDate - Number(String(ended.text).trim()) : NaN,
        maxGapAfterToolMs: Math.max(0, ...gapLog.filter(([at]) => at > Number(String(ended.text).trim())).map(([, g]) => g)),
        stallAfterToolMs: Math.max(0, ...stallLog.filter(([at]) => at > Number(String(ended.text).trim())).map(([, g]) => g)),
      };
    });
    // The reference, outside the frames measured: parsing the same answer alone, what a
    // page that read all of it before its first row would spend.
    const t = performance.now();
    JSON.parse(String(lastSearch.r.out ?? ''));
    result[name].refParseMs = performance.now() - t;
    result[name].answerBytes = new TextEncoder().encode(String(lastSearch.r.out ?? '')).length;
  }
} catch (e) {
  result.error = e instanceof Error ? `${e.message} at ${e.stack}` : String(e);
}
return JSON.stringify(result);

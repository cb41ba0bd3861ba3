// Runs inside the workshop page as the self-test script, with serial_bench.py playing a
// board on a pseudo-terminal; returns the figures as JSON. The two sides meet through
// files in the work folder: the page writes "bench-go-N", the board writes "bench-done-N".
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(r));
async function until(what, probe, ms = 30000) {
  const end = Date.now() + ms;
  while (!(await probe())) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(20);
  }
}
const call = (op, args) => MRV.workshop.bridge.call(op, args);
try {
  const out = {};
  await until('the workshop', () => window.MRV && MRV.workshop && MRV.CMDS.state().tool === true);
  const serial = MRV.workshop.serial;
  await MRV.CMDS.open('Bench');
  await until('the port', () => MRV.CMDS.state().port === '%PORT%');
  MRV.workshop.layout.showBottomTab('monitor');
  const beside = document.querySelector('button[aria-label="플로터 함께 보기"]');
  if (beside.getAttribute('aria-pressed') !== 'true') beside.click();
  const baud = document.querySelector('select[aria-label="전송 속도"]');
  baud.value = '2000000';
  baud.dispatchEvent(new Event('change'));
  if (!(await serial.connect())) throw new Error('the monitor did not start: ' + MRV.CMDS.state().monitor.text);

  // Everything the serial panels do on the main thread, timed call by call.
  let longest = 0;
  const slowest = {};
  const time = (obj, name, label = name) => {
    const orig = obj[name].bind(obj);
    obj[name] = (...args) => {
      const t = performance.now();
      const r = orig(...args);
      const ms = performance.now() - t;
      longest = Math.max(longest, ms);
      slowest[label] = Math.max(slowest[label] || 0, ms);
      return r;
    };
  };
  const ev = serial.session.events;
  for (const k of ['text', 'note', 'polled', 'changed']) time(ev, k);
  time(serial, 'drain');
  time(serial.monitor.view, 'draw', 'monitor draw');
  time(serial.plot, 'draw', 'plot draw');
  time(MRV.workshop.bridge, 'receive');

  let gaps = [];
  let frames = 0;
  let running = true;
  (async () => {
    let prev = await frame();
    while (running) {
      const now = await frame();
      gaps.push(now - prev);
      frames++;
      prev = now;
    }
  })();

  // Phase 1: the board streams short lines at about 200 KB/s for 60 s. Lines carry their
  // number, so a lost one shows as a jump.
  let received = 0;
  let missing = 0;
  let next = -1;
  const stopCounting = serial.onLine((line) => {
    const m = /^n:(\d+),/.exec(line || '');
    if (!m) return;
    const n = Number(m[1]);
    if (next >= 0 && n > next) missing += n - next;
    next = n + 1;
    received++;
  });
  const pollsBefore = serial.session.polls;
  await call('write', { path: 'bench-go-1', text: String(Date.now()) });
  const done1 = await (async () => {
    for (;;) {
      const r = await call('read', { path: 'bench-done-1' });
      if (r.ok) return JSON.parse(r.text);
      await sleep(250);
    }
  })();
  // Let the last reads arrive.
  await until('the last lines', () => received + missing >= done1.lines || next >= done1.lines, 10000).catch(() => {});
  stopCounting();
  out.streamSeconds = done1.seconds;
  out.streamBytes = done1.bytes;
  out.linesSent = done1.lines;
  out.linesReceived = received;
  out.linesMissing = missing + Math.max(0, done1.lines - next);
  out.longestTaskMs = longest;
  out.slowest = { ...slowest };
  out.longestFrameGapMs = Math.max(...gaps);
  gaps.sort((a, b) => a - b);
  out.medianFrameGapMs = gaps[Math.floor(gaps.length / 2)];
  out.polls = serial.session.polls - pollsBefore;
  out.monitorLines = serial.log.lines;
  out.monitorChars = serial.log.size;
  out.drawnRows = serial.monitor.view.drawnRows;

  // Phase 2: 1,000 points a second of 8 series; how often the chart is drawn, on the
  // plotter's own tab as a user watching it would have it.
  MRV.workshop.layout.showBottomTab('plotter');
  serial.plot.clear();
  gaps = [];
  longest = 0;
  await call('write', { path: 'bench-go-2', text: String(Date.now()) });
  await until('plot points', () => serial.plot.ring.names.length === 8, 10000);
  await sleep(1000);
  const d0 = serial.plot.draws;
  const f0 = frames;
  const t0 = performance.now();
  await sleep(10000);
  const seconds = (performance.now() - t0) / 1000;
  out.plotDrawsPerSecond = (serial.plot.draws - d0) / seconds;
  out.plotFramesPerSecond = (frames - f0) / seconds;
  out.plotSeries = serial.plot.ring.names.length;
  out.plotWindow = serial.plot.ring.size;
  out.plotPointsKept = serial.plot.ring.length;
  out.plotLongestTaskMs = longest;

  // The reference: what this page can paint at all. With the chart paused, a bare canvas of
  // the chart's size over it draws the same 8 series of the window's points every frame.
  serial.plot.setPaused(true);
  const host = serial.plot.el.querySelector('.charthost');
  const box = host.getBoundingClientRect();
  const ref = document.createElement('canvas');
  ref.width = Math.max(1, Math.round(box.width * devicePixelRatio));
  ref.height = Math.max(1, Math.round(box.height * devicePixelRatio));
  ref.style.cssText = `position:fixed;left:${box.left}px;top:${box.top}px;width:${box.width}px;height:${box.height}px;z-index:9`;
  document.body.append(ref);
  const g = ref.getContext('2d');
  const points = serial.plot.ring.size;
  let refFrames = 0;
  let refRunning = true;
  const paint = (k) => {
    g.clearRect(0, 0, ref.width, ref.height);
    for (let s = 0; s < 8; s++) {
      g.beginPath();
      for (let i = 0; i < points; i++) {
        const y = (0.5 + 0.45 * Math.sin((i + k) / 50 + s)) * ref.height;
        if (i) g.lineTo((i / points) * ref.width, y);
        else g.moveTo(0, y);
      }
      g.stroke();
    }
  };
  (async () => {
    while (refRunning) {
      const now = await frame();
      paint(now / 16);
      refFrames++;
    }
  })();
  await sleep(1000);
  const r0 = refFrames;
  const tr = performance.now();
  await sleep(5000);
  out.refFramesPerSecond = (refFrames - r0) / ((performance.now() - tr) / 1000);
  refRunning = false;
  ref.remove();
  serial.plot.setPaused(false);
  out.plotSize = [Math.round(box.width), Math.round(box.height)];
  running = false;
  await serial.session.stop();
  return JSON.stringify(out);
} catch (e) {
  return JSON.stringify({ error: String((e && e.stack) || e) });
}

// Runs inside the workshop page as the self-test script, with workshop_bench.py typing real
// keys; returns the figures as JSON. The two sides meet through files in the work folder:
// the page writes "bench-type-go" when the editor waits for keys.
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
const max = (xs) => xs.length ? Math.max(...xs) : 0;
%KEYS%
try {
  const out = {};
  await until('the workshop', () => window.MRV && performance.getEntriesByName('mrv-editable').length);
  await until('the first typed key shown', () => performance.getEntriesByName('mrv-key-shown').length, 40000);
  out.keyShownEpochMs = performance.timeOrigin + performance.getEntriesByName('mrv-key-shown')[0].startTime;
  await MRV.workshop.bridge.call('write', { path: 'bench-launch-seen', text: '' });
  holdMouse();
  await sleep(500); // the keys still on their way
  out.typedAtLaunch = (MRV.workshop.editor.view.state.doc.toString().match(/x/g) || []).length;
  await MRV.workshop.saveAll();

  // Keystroke to drawn frame in the 5,000-line sketch, with real keys.
  await MRV.CMDS.open('Big');
  await frame();
  const view = MRV.workshop.editor.view;
  view.focus();
  view.dispatch({ selection: { anchor: view.state.doc.line(2500).to }, scrollIntoView: true });
  await sleep(1000);
  await frame();
  const typed = await typeKeys((op, args) => MRV.workshop.bridge.call(op, args));
  out.keyToFrameMs = typed.frame;
  out.keyHandledMs = typed.handled;
  out.typedLine = view.state.doc.line(2500).text;
  await MRV.workshop.saveAll();

  // The session's first build, through the real tool, with output at about 1 MB/s: every
  // gap between frames, from the frames' own timestamps.
  const frames = [];
  let recording = true;
  (async () => { while (recording) frames.push(await frame()); })();
  await sleep(2000);
  const idleEnd = performance.now();
  const verify = document.querySelector('button[aria-label^="확인"]');
  if (!verify || verify.disabled) throw new Error('the verify button cannot be clicked');
  const clicked = performance.now();
  verify.click();
  let firstOutput = 0;
  await until('the build to start', () => MRV.CMDS.state().busy !== '');
  await until('the build to end', () => {
    if (!firstOutput && MRV.CMDS.state().output.length > 0) firstOutput = performance.now();
    return MRV.CMDS.state().busy === '';
  }, 60000);
  const ended = performance.now();
  await sleep(1500);
  recording = false;
  const gaps = (from, to) => {
    const xs = [];
    for (let i = 1; i < frames.length; i++)
      if (frames[i] > from && frames[i] <= to) xs.push(frames[i] - frames[i - 1]);
    return xs;
  };
  const idle = gaps(0, idleEnd);
  out.idleGapMedianMs = median(idle);
  out.idleGapMaxMs = max(idle);
  out.buildStartGapMaxMs = max(gaps(clicked, clicked + 1000));
  out.buildOutputGapMaxMs = max(gaps(clicked + 1000, ended));
  out.buildEndGapMaxMs = max(gaps(ended, ended + 1000));
  out.buildGapMedianMs = median(gaps(clicked, ended + 1000));
  out.buildOk = MRV.CMDS.state().build?.ok ?? null;
  out.outputChars = MRV.CMDS.state().output.length;
  out.firstOutputMs = firstOutput ? firstOutput - clicked : -1;
  out.buildMs = ended - clicked;
  return JSON.stringify(out);
} catch (e) {
  return JSON.stringify({ error: String(e) + ' ' + String(e && e.stack) });
}

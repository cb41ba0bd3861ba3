// Runs inside the workshop page as the self-test script for memory_bench.py: the monitor at
// 115200 baud with the plotter beside it, then nothing but the board's stream until the
// bench writes "bench-stop" into the work folder.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, probe, ms = 60000) {
  const end = Date.now() + ms;
  while (!(await probe())) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(50);
  }
}
const call = (op, args) => MRV.workshop.bridge.call(op, args);
try {
  await until('the workshop', () => window.MRV && MRV.workshop && MRV.CMDS.state().tool === true);
  await MRV.CMDS.open('Bench');
  await until('the port', () => MRV.CMDS.state().port === '%PORT%');
  MRV.workshop.layout.showBottomTab('monitor');
  const beside = document.querySelector('button[aria-label="플로터 함께 보기"]');
  if (beside.getAttribute('aria-pressed') !== 'true') beside.click();
  const baud = document.querySelector('select[aria-label="전송 속도"]');
  baud.value = '115200';
  baud.dispatchEvent(new Event('change'));
  if (!(await MRV.workshop.serial.connect())) throw new Error('the monitor did not start');
  const plot = MRV.workshop.serial.plot;
  await call('write', { path: 'bench-go', text: '' });
  const draws = plot.draws;
  const start = performance.now();
  await until('the end of the soak', async () => (await call('read', { path: 'bench-stop' })).ok === true, 3600 * 1000);
  // The chart's frames: the soak means nothing if the plotter stopped drawing.
  const rate = ((plot.draws - draws) * 1000) / (performance.now() - start);
  return JSON.stringify({ ok: true, lines: MRV.CMDS.state().monitor?.lines ?? null, plotFramesPerSecond: rate });
} catch (e) {
  return JSON.stringify({ error: String(e && e.stack || e) });
}

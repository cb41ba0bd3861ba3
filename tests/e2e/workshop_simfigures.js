  // Figures of the simulated Uno in the window (bench/sim_window_bench.sh): simulated speed
  // with the serial monitor on and the pin panel shown, for blink and echo, and the time
  // from the end of an upload to the first serial line. Reported as "figures", not checked.
  const sim = () => state().sim;
  const mon = () => state().monitor;
  const pick = (name, match) => {
    const select = named(name);
    select.selectedIndex = [...select.options].findIndex(match);
    select.dispatchEvent(new Event('change', { bubbles: true }));
  };
  const figures = {};
  await until('the workshop', () => window.MRV && editor() && state().tool === true);
  await click('시리얼 모니터');
  pick('전송 속도', (o) => o.value === '115200');
  for (const name of ['SimBlink', 'SimEcho']) {
    await MRV.CMDS.open(name);
    await until('the board', () => state().board === 'arduino:avr:uno');
    await until('the simulator port', () => [...named('포트').options].some((o) => o.textContent.includes('시뮬레이터 (Uno)')), 20000);
    if (!state().port.startsWith('/dev/pts/')) pick('포트', (o) => o.textContent.includes('시뮬레이터 (Uno)'));
    await until('the port', () => state().port.startsWith('/dev/pts/'));
    if (!mon().on) {
      await click('연결');
      await until('the monitor on', () => mon().on === true, 20000);
    }
    const hellos = () => mon().text.split('hello').length;
    const before = hellos();
    await click('업로드');
    await until('the upload to start', () => state().busy === 'upload', 20000);
    await until('the upload', () => state().busy === '', 60000);
    const t0 = performance.now();
    if (name === 'SimEcho') {
      await until('the first line', () => hellos() > before, 10000);
      figures.uploadToFirstLineMs = Math.round(performance.now() - t0);
    }
    await click('시뮬레이터', '[role=tab]');
    const speeds = [];
    for (let i = 0; i < 6; i++) {
      await sleep(1000);
      speeds.push(sim().speed);
    }
    await click('시리얼 모니터');
    figures[name] = speeds.slice(1);
  }
  checks.figures = figures;

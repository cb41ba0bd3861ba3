  await until('the workshop', () => window.MRV && editor() && state().tool === true);
  // With nothing running the stop says so.
  const idle = await MRV.workshop.bridge.call('cliStop');
  check('stop with nothing running', idle.ok === false && idle.error === '실행 중인 작업이 없어요', idle);
  await MRV.CMDS.open('Slow');
  // A real Control-R from the keyboard (the test presses it once it sees this file) is
  // the page's compile, not the window's reload.
  await MRV.workshop.bridge.call('write', { path: 'keys-please', text: '' });
  await until('the run', () => state().busy === 'compile', 30000)
    .then(() => check('Control-R compiles', true))
    .catch(() => check('Control-R compiles', false, state().busy));
  // Streamed: the tool's first line shows while it still works.
  await until('live output', () => state().output.includes('Compiling sketch Slow'), 20000)
    .then(() => check('output while running', state().busy === 'compile'))
    .catch(() => check('output while running', false, state().output));
  await sleep(1000);
  check('elapsed time shown', /[1-9]\.\d초/.test(document.querySelector('.elapsed').textContent),
    document.querySelector('.elapsed').textContent);
  // The stop names the compile's own call, so it can reach no other run.
  const sentOps = [];
  const bridgeCall = MRV.workshop.bridge.call.bind(MRV.workshop.bridge);
  MRV.workshop.bridge.call = (op, args, options) => {
    sentOps.push({ op, args });
    return bridgeCall(op, args, options);
  };
  await click('중지');
  await until('stopped', () => state().busy === '', 20000);
  const stopSent = sentOps.find((m) => m.op === 'cliStop');
  check('stop names its run', !!stopSent && typeof stopSent.args.run === 'string' && /^w\d+$/.test(stopSent.args.run),
    stopSent);
  const b = state().build;
  check('run stopped', b && b.ok === false && b.stopped === true, b);
  check('stop shown', state().output.includes('중지했어요'), state().output);

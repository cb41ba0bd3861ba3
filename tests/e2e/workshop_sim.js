  // The simulated Uno: its port joins the list for an Uno, an upload to it compiles and
  // loads the firmware, pin 13 blinks in the state, and the echo sketch answers over the
  // serial monitor.
  const sim = () => state().sim;
  const mon = () => state().monitor;
  const pick = (name, match) => {
    const select = named(name);
    const i = [...select.options].findIndex(match);
    select.selectedIndex = i;
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return i;
  };
  await until('the workshop', () => window.MRV && editor() && state().tool === true);
  check('off at first', sim().on === false && sim().pins.digital.length === 14 && sim().pins.analog.length === 6, sim());

  await MRV.CMDS.open('SimBlink');
  await until('the board', () => state().board === 'arduino:avr:uno');
  await until('the simulator in the port list',
    () => [...named('포트').options].some((o) => o.textContent.includes('시뮬레이터 (Uno)')), 20000);
  check('on for the Uno', sim().on === true && sim().board === 'arduino:avr:uno', sim());
  pick('포트', (o) => o.textContent.includes('시뮬레이터 (Uno)'));
  await until('the simulator port chosen', () => state().port.startsWith('/dev/pts/'));
  const port = state().port;

  await click('업로드');
  await until('the upload', () => state().build && state().busy === '', 60000);
  check('blink uploaded', state().build.kind === 'upload' && state().build.ok === true, [state().build, state().output]);
  check('upload said so', state().output.includes('시뮬레이터에 올렸어요'), state().output);
  await until('D13 lit', () => sim().pins.digital[13] === 1, 5000);
  await until('D13 dark', () => sim().pins.digital[13] === 0, 5000);
  await until('D13 lit again', () => sim().pins.digital[13] === 1, 5000);
  await until('a speed report', () => sim().speed > 0, 5000);

  await click('시뮬레이터', '[role=tab]');
  for (const n of ['시뮬레이터 재시작', '핀', 'D13', 'D2', 'A0', 'A5'])
    check('named ' + n, !!named(n), null);
  const a0 = named('A0', 'input');
  a0.value = '2500';
  a0.dispatchEvent(new Event('input', { bubbles: true }));
  check('A0 as set', sim().pins.analog[0] === 2500, sim().pins);

  // The echo sketch, then the monitor on the simulator's port.
  await MRV.CMDS.open('SimEcho');
  await until('the board again', () => state().board === 'arduino:avr:uno');
  if (state().port !== port) {
    pick('포트', (o) => o.value === port);
    await until('the port again', () => state().port === port);
  }
  await click('업로드');
  await until('the echo upload', () => state().build && state().busy === '', 60000);
  check('echo uploaded', state().build.ok === true, [state().build, state().output]);
  await click('시리얼 모니터');
  pick('전송 속도', (o) => o.value === '115200');
  await click('연결');
  await until('the monitor on', () => mon().on === true, 20000);
  await until('the greeting after the port opened', () => mon().text.includes('hello'), 10000)
    .catch(() => check('greeting', false, mon()));
  const input = named('보낼 글');
  input.value = 'Morvane 안녕';
  await click('보내기');
  await until('the echo', () => mon().text.includes('Morvane 안녕'), 10000)
    .catch(() => check('echo', false, mon()));
  check('echoed', mon().text.includes('Morvane 안녕'), mon());
  await click('연결');
  await until('the monitor off', () => mon().on === false);

  // A sketch that puts the CPU to sleep with interrupts off stops the simulator; the panel
  // says so with the reason and the program counter, and the restart runs it again.
  await MRV.CMDS.open('SimCrash');
  await until('the board for the crash', () => state().board === 'arduino:avr:uno');
  if (state().port !== port) {
    pick('포트', (o) => o.value === port);
    await until('the port for the crash', () => state().port === port);
  }
  await click('업로드');
  await until('the crash upload', () => state().build && state().busy === '', 60000);
  await click('시뮬레이터', '[role=tab]');
  const alert = () => document.querySelector('.simpanel [role=alert]');
  await until('the crash shown', () => shown(alert()), 10000);
  check('crash says why and where', /^시뮬레이터가 멈췄어요 — 인터럽트를 끈 채 잠들었어요 \(PC 0x[0-9a-f]{4}\)$/.test(alert().textContent),
    alert().textContent);
  await click('시뮬레이터 재시작');
  await until('the restart clears the crash, and the sketch stops again', () => !shown(alert()), 5000)
    .catch(() => {});
  await until('stopped again', () => shown(alert()), 10000);
  check('stopped again after the restart', shown(alert()), alert().textContent);

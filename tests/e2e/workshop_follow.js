  // A board on USB (a pseudo-terminal with a place in a made-up USB tree, serial_board.py):
  // the monitor shown in a window of its own beside the panel, and the board moving to
  // another port. The runner moves the board when the file "move-board" appears, and
  // writes the moment the new port appeared (ms since the epoch) into "board-back".
  const PORT = '%PORT%';
  const NEXT = '%NEXT%';
  const serial = () => MRV.workshop.serial;
  const mon = () => state().monitor;
  const text = () => mon().text;
  const pressed = (name) => named(name).getAttribute('aria-pressed');
  const hex = (s) => [...new TextEncoder().encode(s)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const say = (s) => MRV.workshop.bridge.call('monSend', { text: '!say ' + hex(s), end: '\n' });
  /** The texts of the rows a monitor view draws. */
  const rows = (el) => [...el.querySelectorAll('.monrow .montext')].map((r) => r.textContent);
  const counts = (list, words) => words.map((w) => list.filter((l) => l === w).length);

  await until('the workshop', () => window.MRV && editor() && state().tool === true);
  await MRV.CMDS.open('Blink');
  await until('the board port', () => state().port === PORT);
  await click('시리얼 모니터');
  await click('연결');
  await until('the monitor on', () => mon().on === true, 20000);

  // The monitor in a window of its own, fed by the same reader as the panel.
  await click('따로 보기');
  await until('the torn-off window', () => serial().tornMonitor.open && serial().tornView
    && serial().tornView.el.ownerDocument !== document, 10000);
  check('the tear-off button is pressed', pressed('따로 보기') === 'true', pressed('따로 보기'));
  const torn = serial().tornView.el;
  check('the torn-off window shows the monitor', torn.getAttribute('aria-label') === '시리얼 모니터', torn.outerHTML.slice(0, 200));
  const words = ['torn-1', 'torn-2', 'torn-3', 'torn-4'];
  for (const w of words) await say(w + '\n');
  await until('the lines in both places', () => {
    const a = counts(rows(serial().monitor.view.el), words);
    const b = counts(rows(torn), words);
    return a.every((n) => n > 0) && b.every((n) => n > 0);
  }, 15000).catch(() => {});
  const inPanel = rows(serial().monitor.view.el).filter((l) => words.includes(l));
  const inWindow = rows(torn).filter((l) => words.includes(l));
  check('the panel shows every line once, in order', JSON.stringify(inPanel) === JSON.stringify(words), inPanel);
  check('the window shows the same lines', JSON.stringify(inWindow) === JSON.stringify(words), inWindow);
  check('each line was read once', JSON.stringify(counts(serial().log.lineTexts(), words)) === '[1,1,1,1]',
    serial().log.lineTexts());
  check('one monitor reads the port', state().monitors.length === 1, state().monitors);

  // The board leaves and comes back on another port with the same USB identity.
  await MRV.workshop.bridge.call('write', { path: 'move-board', text: '' });
  const note = '포트가 바뀌었어요: ' + PORT + ' → ' + NEXT;
  await until('the move marked', () => text().includes(note), 20000)
    .catch(() => check('the move marked', false, text().slice(-400)));
  const seenAt = Date.now();
  const back = Number((await MRV.workshop.bridge.call('read', { path: 'board-back' })).text);
  check('followed within 3 s of the new port', back > 0 && seenAt - back <= 3000, seenAt - back);
  await MRV.workshop.bridge.call('write', { path: 'follow-ms', text: String(seenAt - back) });
  check('the toolbar port moved', state().port === NEXT, state().port);
  check('the monitor is on the new port', mon().on === true && mon().port === NEXT, mon());
  await say('after-move\n');
  await until('text from the new port', () => serial().log.lineTexts().includes('after-move'), 15000)
    .catch(() => check('text from the new port', false, text().slice(-300)));
  const lines = serial().log.lineTexts();
  const at = lines.findIndex((l) => l.includes('포트가 바뀌었어요'));
  check('the mark sits between the old and the new text', at > lines.indexOf('torn-4') && at < lines.indexOf('after-move'),
    lines.slice(-6));
  await until('the window after the move', () => rows(torn).includes('after-move'), 10000).catch(() => {});
  check('the window went on across the move, nothing twice', JSON.stringify(counts(rows(torn), [...words, 'after-move']))
    === '[1,1,1,1,1]', rows(torn));

  // The menu item closes the monitor's window again, and opens the plotter's.
  await MRV.workshop.bridge.call('menuSoon', { action: 'tear-off-monitor' });
  await until('the window closed', () => !serial().tornMonitor.open && serial().tornView === null, 10000)
    .catch(() => {});
  check('the menu closes the monitor window', !serial().tornMonitor.open, serial().tornMonitor.open);
  check('closing the window releases the button', pressed('따로 보기') === 'false', pressed('따로 보기'));
  await MRV.workshop.bridge.call('menuSoon', { action: 'tear-off-plotter' });
  await until('the plotter window', () => serial().tornPlot.open
    && serial().plot.el.ownerDocument === serial().tornPlot.window.document, 10000).catch(() => {});
  check('the menu opens the plotter in its own window', serial().tornPlot.open
    && serial().plot.el.ownerDocument !== document, serial().tornPlot.open);
  serial().tornPlot.window.close();
  await until('the plotter back', () => !serial().tornPlot.open && serial().plot.el.ownerDocument === document, 10000)
    .catch(() => {});
  check('the plotter comes back to the page', serial().plot.el.ownerDocument === document && serial().plot.el.isConnected,
    serial().plot.el.isConnected);

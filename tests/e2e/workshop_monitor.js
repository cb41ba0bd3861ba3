  // The serial monitor and plotter against a board on a pseudo-terminal (serial_board.py).
  // The board answers every burst it receives with "rx:<hex>" and obeys "!say", "!big"
  // and "!bye" lines, sent here straight through the bridge.
  const PORT = '%PORT%';
  const PORT2 = '%PORT2%';
  const serial = () => MRV.workshop.serial;
  const mon = () => state().monitor;
  const text = () => mon().text;
  const pressed = (name) => named(name).getAttribute('aria-pressed');
  const hex = (s) => [...new TextEncoder().encode(s)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const board = (command) => MRV.workshop.bridge.call('monSend', { text: command, end: '\n' });
  /** Sends the bytes of `s` in parts cut at the given byte offsets (the board pauses between). */
  const say = (s, cuts = []) => {
    const h = hex(s);
    const parts = [];
    let from = 0;
    for (const c of [...cuts, h.length / 2]) {
      parts.push(h.slice(from * 2, c * 2));
      from = c;
    }
    return board('!say ' + parts.join(' '));
  };
  const choose = (name, index) => {
    const el = named(name);
    el.selectedIndex = index;
    el.dispatchEvent(new Event('change'));
  };

  await until('the workshop', () => window.MRV && editor() && state().tool === true);
  check('state has the monitor and the plot', !!mon() && !!state().plot, Object.keys(state()));
  check('monitor off at first', mon().on === false && mon().lines === 0, mon());
  for (const n of ['시리얼 모니터', '시리얼 플로터']) check('named ' + n, !!named(n), null);

  // A port that does not exist: the start fails with the native message and the tool's words.
  await MRV.CMDS.open('Missing');
  await until('the missing port', () => state().port === '/dev/ttyNOPE0');
  await click('시리얼 모니터');
  for (const n of ['연결', '보낼 글', '보내기', '줄 끝', '전송 속도', '지우기', '자동 스크롤', '시간 표시'])
    check('named ' + n, !!named(n), null);
  await click('연결');
  await until('the failed start', () => text().includes('시리얼이 바로 닫혔어요'), 20000);
  check('failed start shows the native message',
    text().includes('시리얼이 바로 닫혔어요 — 포트가 바쁘거나(다른 프로그램) 이름이 틀렸어요'), text());
  check('failed start shows what the tool printed', text().includes('Error opening port /dev/ttyNOPE0'), text());
  check('failed start leaves the monitor off', mon().on === false && pressed('연결') === 'false', mon());

  // The board's port at 115200.
  await MRV.CMDS.open('Blink');
  await until('the board port', () => state().port === PORT);
  choose('전송 속도', [...named('전송 속도').options].findIndex((o) => o.value === '115200'));
  await click('연결');
  await until('the monitor on', () => mon().on === true);
  check('connect pressed', pressed('연결') === 'true');
  check('port and rate', mon().port === PORT && mon().baud === 115200, mon());

  // Korean text cut inside a character and inside the line, across reads, arrives whole.
  const polls = serial().session.polls;
  await say('안녕하세요 보드\r\n', [4, 10]);
  await until('the greeting', () => text().includes('하세요 보드'));
  check('Korean text split across reads arrives whole', serial().log.lineTexts().includes('안녕하세요 보드'),
    serial().log.lineTexts());
  check('the text came in several reads', serial().session.polls - polls >= 2, serial().session.polls - polls);
  check('no replacement characters', !text().includes('\ufffd'), text());

  // Send with each line ending: the board reports the bytes it got.
  const input = named('보낼 글');
  const endings = ['', '0a', '0d', '0d0a'];
  for (let i = 0; i < endings.length; i++) {
    choose('줄 끝', i);
    input.value = 'LED 켜';
    await click('보내기');
    const want = 'rx:' + hex('LED 켜') + endings[i] + '\n';
    await until('the board to see ' + want, () => text().includes(want), 20000)
      .catch(() => check('board saw ' + JSON.stringify(endings[i]), false, text().slice(-300)));
    check('send box emptied', input.value === '', input.value);
  }
  input.focus();
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true, cancelable: true }));
  check('Up brings back the last text', input.value === 'LED 켜', input.value);
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
  check('Down goes back to the draft', input.value === '', input.value);
  choose('줄 끝', 1);

  // Labelled and unlabelled series reach the plotter.
  await say('a:1,b:2\r\na:2.5,b:-3e1\r\n10 20\t30\n');
  await until('the points', () => state().plot.series.length === 5);
  check('plot series', JSON.stringify(state().plot.series) === '["a","b","1","2","3"]', state().plot);
  check('plot points', JSON.stringify(state().plot.points) === '[2,2,1,1,1]', state().plot);
  await click('시리얼 플로터');
  await until('the chart', () => document.querySelector('.charthost canvas'));
  const legend = () => [...document.querySelectorAll('.legenditem')];
  await until('the legend', () => legend().length === 5);
  check('legend names', legend().map((b) => b.title).join() === 'a,b,1,2,3', legend().map((b) => b.title));
  legend()[1].click();
  check('legend hides a series', legend()[1].getAttribute('aria-pressed') === 'false');
  legend()[1].click();
  check('legend shows it again', legend()[1].getAttribute('aria-pressed') === 'true');
  check('named CSV export', !!named('CSV로 저장'));
  await click('CSV로 저장');

  // The X axis: a wheel zooms around the pointer, a double click shows all, the cursor reads out every series.
  for (const n of ['X축', '보여 줄 범위 단위']) check('named ' + n, !!named(n), null);
  check('plot x counts points', state().plot.x === 'count' && state().plot.zoom === null, state().plot);
  // Drawn with its points (the chart reveals new points over a few frames).
  await until('the points drawn', () => serial().plot.chart?.scales.x.max === 2);
  // The lines are on the canvas, each in its series' colour ("a" blue, "b" red).
  const inks = () => {
    const c = serial().plot.chart.ctx;
    const d = c.getImageData(0, 0, c.canvas.width, c.canvas.height).data;
    const ink = { blue: 0, red: 0 };
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 2] > d[i] + 80 && d[i + 2] > d[i + 1] + 40) ink.blue++;
      if (d[i] > d[i + 1] + 80 && d[i] > d[i + 2] + 80) ink.red++;
    }
    return ink;
  };
  await until('the lines', () => inks().blue > 10 && inks().red > 10, 5000).catch(() => {});
  check('the lines are drawn in their colours', inks().blue > 10 && inks().red > 10, inks());
  const over = document.querySelector('.charthost .u-over');
  const box = over.getBoundingClientRect();
  const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height / 2, bubbles: true, cancelable: true };
  over.dispatchEvent(new WheelEvent('wheel', { ...at, deltaY: -100 }));
  const zoom = state().plot.zoom;
  check('wheel zooms the X axis', Array.isArray(zoom) && zoom[0] > 0 && zoom[1] < 2, zoom);
  over.dispatchEvent(new MouseEvent('dblclick', at));
  check('double click shows the whole window', state().plot.zoom === null, state().plot.zoom);
  over.dispatchEvent(new MouseEvent('mousemove', { ...at, clientX: box.left + 2 }));
  await until('the readout', () => /#=0 .*a=1 .*b=2/.test(document.querySelector('.plotreadout').textContent), 5000)
    .catch(() => {});
  const readout = document.querySelector('.plotreadout').textContent;
  check('cursor reads out every series', /#=0 .*a=1 .*b=2/.test(readout), readout);
  choose('X축', 1);
  check('plot x in seconds', state().plot.x === 'time', state().plot);
  choose('X축', 0);
  await click('시리얼 모니터');

  // Raw bytes: hex and escaped sends reach the board byte for byte.
  for (const n of ['보내는 방식', '파일로 기록', '16진수']) check('named ' + n, !!named(n), null);
  check('monitors in the state', Array.isArray(state().monitors) && state().monitors.length === 1
    && state().monitors[0].port === PORT && state().monitors[0].on === true && state().monitors[0].log === null,
    state().monitors);
  choose('줄 끝', 1);
  choose('보내는 방식', 2);
  input.value = '01 A0 ff 00';
  await click('보내기');
  await until('the hex bytes', () => text().includes('rx:01a0ff00\n'), 20000)
    .catch(() => check('hex send byte-exact without a line ending', false, text().slice(-300)));
  choose('보내는 방식', 1);
  input.value = 'AT\\r\\x1b';
  await click('보내기');
  await until('the escaped bytes', () => text().includes('rx:41540d1b0a\n'), 20000)
    .catch(() => check('escaped send', false, text().slice(-300)));
  choose('보내는 방식', 0);

  // Colour codes are applied and other control characters shown as symbols, never raw.
  await say('\u001b[31mred\u001b[0m bell\u0007\r\n');
  await until('the coloured line', () => serial().log.lineTexts().some((l) => l.includes('red')));
  await until('the coloured line drawn', () => [...document.querySelectorAll('.monlog .ansi-fg1')]
    .some((e) => e.textContent === 'red'), 5000).catch(() => {});
  const red = [...document.querySelectorAll('.monlog .ansi-fg1')].find((e) => e.textContent === 'red');
  check('ANSI red applied', !!red, document.querySelector('.monlog .monrows')?.innerHTML.slice(-400));
  const shownRows = [...document.querySelectorAll('.monlog .montext')].map((e) => e.textContent).join('\n');
  check('control characters visible, escapes hidden', shownRows.includes('bell\u2407') && !shownRows.includes('\u001b'),
    shownRows.slice(-200));

  // The hex view shows the same text as offset, hex and printable text.
  await click('16진수');
  const dump = document.querySelector('.monhex');
  // Drawn on the next frame, which a loaded machine may be slow to give.
  await until('the hex view', () => pressed('16진수') === 'true' && !dump.hidden
    && /^[0-9a-f]{8}  ([0-9a-f]{2} ){8} /m.test(dump.textContent), 5000).catch(() => {});
  check('hex view shown', pressed('16진수') === 'true' && !dump.hidden && /^[0-9a-f]{8}  ([0-9a-f]{2} ){8} /m.test(dump.textContent),
    dump.textContent.slice(-300));
  await click('16진수');
  check('text view back', !document.querySelector('.monlog').hidden && dump.hidden, null);

  // Log to a file in the sketch folder: what arrives goes in, and the panel shows its name.
  await click('파일로 기록');
  await until('the log on', () => pressed('파일로 기록') === 'true' && !!state().monitors[0].log, 20000)
    .catch(() => check('log started', false, state().monitors));
  const logPath = state().monitors[0].log || '';
  await MRV.workshop.bridge.call('write', { path: 'log-path', text: logPath });
  check('log file named in the sketch folder', /^Blink\/serial-\d{8}-\d{6}\.txt$/.test(logPath), logPath);
  await say('into the log\r\n');
  await until('the log to grow', async () => ((await MRV.workshop.bridge.call('read', { path: logPath })).text || '')
    .includes('into the log'), 20000).catch(() => check('log holds the text', false, logPath));
  check('the panel shows the log file', document.querySelector('.monlogfile').textContent.includes(logPath),
    document.querySelector('.monlogfile').textContent);
  await click('파일로 기록');
  await until('the log off', () => state().monitors[0].log === null && pressed('파일로 기록') === 'false', 20000)
    .catch(() => check('log stopped', false, state().monitors));

  // Torn off: the monitor in a window of its own, fed by the same reader, nothing twice.
  window.__stillHere = true;
  const pollsBefore = serial().session.polls;
  await click('따로 보기');
  const torn = () => serial().tornMonitor.window;
  await until('the torn-off window', () => torn()?.document.querySelector('.monlog.torn'), 20000)
    .catch(() => check('torn-off window opened', false, String(torn()?.location.href)));
  check('tear-off pressed', pressed('따로 보기') === 'true', null);
  await say('both places\r\n');
  const rowsIn = (doc) => [...doc.querySelectorAll('.montext')].filter((e) => e.textContent === 'both places').length;
  await until('the line in the window', () => torn() && rowsIn(torn().document) === 1, 20000)
    .catch(() => check('torn-off window shows the line', false, torn() && torn().document.body.textContent.slice(-200)));
  check('the panel shows it too, once', rowsIn(document) === 1
    && serial().log.lineTexts().filter((l) => l === 'both places').length === 1, serial().log.lineTexts().slice(-3));
  check('one reader: the panel polls as before', serial().session.polls > pollsBefore, null);
  torn().close();
  await until('the window closed', () => !serial().tornMonitor.open && pressed('따로 보기') === 'false', 20000)
    .catch(() => check('tear-off released', false, pressed('따로 보기')));
  await sleep(300);
  check('the main page stayed as it was', window.__stillHere === true, null);

  // A file of the sketch folder sent at a pace, with its progress.
  await MRV.workshop.bridge.call('write', { path: 'Blink/data.txt', text: 'file bytes\n' });
  await click('파일 보내기');
  await until('the file list', () => [...(named('보낼 파일')?.options ?? [])].some((o) => o.value === 'Blink/data.txt'), 20000)
    .catch(() => check('file list', false, [...(named('보낼 파일')?.options ?? [])].map((o) => o.value)));
  named('보낼 파일').value = 'Blink/data.txt';
  named('보내는 속도 (바이트/초)').value = '5000';
  await click('보내기 시작');
  await until('the file at the board', () => text().includes('rx:' + hex('file bytes\n') + '\n'), 20000)
    .catch(() => check('file sent byte-exact', false, text().slice(-300)));
  await until('the progress', () => named('보낸 양').value === 11 && named('보낸 양').max === 11, 20000)
    .catch(() => check('progress at the end', false, [named('보낸 양').value, named('보낸 양').max]));
  await click('파일 보내기');

  // A line of 1.5 MB without an ending: the page keeps drawing a few rows and stays bounded.
  let frames = 0;
  let counting = true;
  (async () => { while (counting) { await new Promise((r) => requestAnimationFrame(r)); frames++; } })();
  await board('!big 1500000');
  await until('the long line', () => serial().log.growing && serial().log.size > 200000, 20000);
  await sleep(1500);
  await say('\nafter big\n');
  await until('the line after it', () => serial().log.lineTexts().includes('after big'), 20000);
  counting = false;
  check('frames kept coming during the long line', frames > 5, frames);
  check('the monitor keeps at most a million characters', serial().log.size <= 1000000, serial().log.size);
  check('only the rows in sight are in the page', serial().monitor.view.drawnRows < 200, serial().monitor.view.drawnRows);
  check('state text is the last 20,000 characters', text().length <= 20000 && text().endsWith('after big\n'),
    text().slice(-40));

  // Autoscroll pauses when scrolled up and resumes at the end.
  const log = document.querySelector('.monlog');
  log.scrollTop = 0;
  await until('autoscroll paused', () => pressed('자동 스크롤') === 'false', 15000)
    .catch(() => check('autoscroll pauses', false, pressed('자동 스크롤')));
  await say('while paused\n');
  await until('more text', () => text().includes('while paused'));
  await sleep(100);
  check('the view stays where it was', log.scrollTop < 40, log.scrollTop);
  log.scrollTop = log.scrollHeight;
  await until('autoscroll again', () => pressed('자동 스크롤') === 'true', 15000)
    .catch(() => check('autoscroll resumes', false, pressed('자동 스크롤')));

  // Time stamps.
  await click('시간 표시');
  check('time stamps on', pressed('시간 표시') === 'true' && /^\d\d:\d\d:\d\d\.\d{3} while paused$/m.test(text()),
    text().slice(-80));
  await click('시간 표시');
  check('time stamps off', /^while paused$/m.test(text()), text().slice(-80));

  // Save the shown text into the sketch folder.
  const shown = serial().log.text(false);
  await click('모니터 내용 저장');
  let saved = [];
  await until('the saved files', async () => {
    const r = await MRV.workshop.bridge.call('ls', { path: 'Blink' });
    saved = (r.files || []).map((f) => f.path);
    return saved.some((p) => p !== logPath && /^Blink\/serial-\d{8}-\d{6}\.txt$/.test(p)) && saved.some((p) => /^Blink\/plot-.*\.csv$/.test(p));
  }, 20000).catch(() => {});
  const txt = saved.find((p) => /^Blink\/serial-.*\.txt$/.test(p) && p !== logPath);
  const csv = saved.find((p) => p.endsWith('.csv'));
  const savedText = txt ? (await MRV.workshop.bridge.call('read', { path: txt })).text || '' : '';
  // "read" gives at most 300,000 characters back; the whole file is checked from outside.
  check('saved text in the sketch folder', savedText.length > 0 && shown.startsWith(savedText), saved);
  await MRV.workshop.bridge.call('write', { path: 'saved-length', text: String(shown.length) });
  const savedCsv = csv ? (await MRV.workshop.bridge.call('read', { path: csv })).text : '';
  check('saved CSV', savedCsv === '번호,a,b,1,2,3\n0,1,2,,,\n1,2.5,-30,,,\n2,,,10,20,30\n', savedCsv);

  // Clear, stop and start again.
  await click('지우기');
  check('cleared', mon().lines === 0 && mon().text === '', mon());
  await click('연결');
  await until('stopped by the user', () => mon().on === false && text().includes('연결을 끊었어요.'));
  check('connect released', pressed('연결') === 'false');
  await click('연결');
  await until('on again', () => mon().on === true);

  // A second board in a monitor of its own, beside the first.
  check('named the other-port choice', !!named('다른 포트 모니터 열기'), null);
  check('second monitor opened', await serial().addMonitor(PORT2), serial().extras[0]?.log.lineTexts());
  const other = () => serial().extras[0];
  check('two monitors in the state', state().monitors.length === 2 && state().monitors[1].port === PORT2
    && state().monitors[1].on === true, state().monitors);
  check('the second monitor is labelled with its port', !!named(PORT2 + '의 시리얼 모니터'), null);
  await MRV.workshop.bridge.call('monSend', { text: '!say 6f746865720a', end: '\n', monitor: other().id });
  await until('the other board', () => other().log.lineTexts().includes('other'), 20000)
    .catch(() => check('other board text', false, other().log.lineTexts()));
  check('the main monitor did not get it', !serial().log.lineTexts().includes('other'), null);
  const otherPoll = other().session.polls;

  // An upload closes and reopens the monitor: the gap is marked, the text goes on after it.
  await say('before upload\n');
  await until('text before the upload', () => text().includes('before upload'));
  const buildBefore = JSON.stringify(state().build);
  await click('업로드');
  // A quick upload can be over before a probe sees it run: its result counts as seen.
  await until('the upload', () => state().busy === 'upload' || JSON.stringify(state().build) !== buildBefore, 20000).catch(() => {});
  await idle();
  check('upload succeeded with the monitor reopened', state().build && state().build.ok && state().build.monitorReopened,
    state().build);
  await until('the gap', () => /업로드하는 동안 모니터를 닫았다가 다시 열었어요 \(\d+\.\d초 동안 닫힘\)/.test(text()), 20000)
    .catch(() => check('gap marked', false, text().slice(-400)));
  check('monitor on after the upload', mon().on === true, mon());
  check('back to the monitor after the upload', MRV.workshop.layout.bottomTab === 'monitor', MRV.workshop.layout.bottomTab);
  await say('after upload\n');
  await until('text after the upload', () => text().includes('after upload'), 20000)
    .catch(() => check('text after the upload', false, text().slice(-300)));
  check('the other monitor stayed open through the upload', other().session.phase === 'on'
    && !other().log.lineTexts().some((l) => l.startsWith('업로드하는 동안')) && other().session.polls > otherPoll,
    other().log.lineTexts());
  await MRV.workshop.bridge.call('monSend', { text: '!say 7374696c6c0a', end: '\n', monitor: other().id });
  await until('the other board after the upload', () => other().log.lineTexts().includes('still'), 20000)
    .catch(() => check('other board after upload', false, other().log.lineTexts()));
  await other().close();
  check('closed again', state().monitors.length === 1 && serial().extras.length === 0, state().monitors);
  const lines = serial().log.lineTexts();
  const gapAt = lines.findIndex((l) => l.startsWith('업로드하는 동안'));
  check('the gap sits between the text before and after', gapAt > lines.indexOf('before upload')
    && gapAt < lines.indexOf('after upload'), lines.slice(-6));

  // The board goes away: the panel says the monitor stopped.
  await board('!bye');
  await until('the stop', () => text().includes('시리얼 모니터가 멈췄어요'), 20000)
    .catch(() => check('board gone is told', false, text().slice(-300)));
  check('off after the board left', mon().on === false && pressed('연결') === 'false', mon());

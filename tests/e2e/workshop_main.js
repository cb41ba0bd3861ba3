  await until('the workshop', () => window.MRV && editor() && state().tool === true);
  check('workshop page', state().page === 'workshop', state().page);

  // Every control a screen reader or a test looks for carries its name.
  for (const n of ['확인', '업로드', '새 스케치', '저장', '보드', '포트', '스케치북', '출력'])
    check('named ' + n, !!named(n), null);
  const foreign = performance.getEntriesByType('resource').filter((e) => !e.name.startsWith(location.origin));
  check('nothing loaded from elsewhere', foreign.length === 0, foreign.map((e) => e.name));

  // No board package yet: the offer installs one with its output shown.
  await until('the board package offer', () => shown(named('보드 패키지가 설치되어 있지 않아요')));
  await click('보드 패키지 설치');
  await until('install to start', () => state().busy === 'core', 5000).catch(() => {});
  await idle();
  check('package installed with its output', state().output.includes('Platform arduino:avr installed'), state().output);
  await until('the offer to go', () => !shown(named('보드 패키지가 설치되어 있지 않아요')), 5000)
    .catch(() => check('offer gone', false, 'still shown'));

  // Open a sketch from the sketchbook panel.
  await click('스케치북');
  await click('Blink', 'button.sketch');
  await until('the sketch', () => state().sketch === 'Blink' && state().file === 'Blink/Blink.ino');
  check('tabs of the sketch', JSON.stringify(state().files) === JSON.stringify(['Blink/Blink.ino', 'Blink/helper.h']),
    state().files);
  check('file text shown', editor().textContent.includes('void setup()'), editor().textContent);
  check('editor styled (its stylesheet passed the page policy)',
    getComputedStyle(MRV.workshop.editor.view.dom).display === 'flex');

  // Choose the board in the searchable picker; it is remembered in sketch.yaml.
  await click('보드');
  const search = await until('board search', () => named('보드 찾기'));
  search.value = 'uno';
  search.dispatchEvent(new Event('input'));
  await click('Arduino Uno', '[role=option]');
  await until('the board', () => state().board === 'arduino:avr:uno');
  check('board chosen', true);

  // Edit: the tab shows an unsaved marker; Ctrl+S saves.
  typeAt(2, 1, '  #error 여기를 고치세요\n');
  await until('dirty', () => state().dirty.includes('Blink/Blink.ino'));
  check('unsaved marker on the tab', !!document.querySelector('.filetab.dirty[data-path="Blink/Blink.ino"] .dot'));
  key('s');
  await until('saved', () => state().dirty.length === 0);
  check('saved', true);

  // Compile with errors: markers at the right lines, output lines that jump.
  await click('확인');
  await until('build', () => state().build);
  let b = state().build;
  check('compile failed', b.kind === 'compile' && b.ok === false, b);
  const at = (file, line) => b.diagnostics.some((d) => d.file === file && d.line === line && d.severity === 'error');
  check('error in the main file at line 2', at('Blink/Blink.ino', 2), [b.diagnostics, MRV.workshop.editor.text('Blink/Blink.ino')]);
  check('error in the header, through the build copy path', at('Blink/helper.h', 3), b.diagnostics);
  check('warning kept', b.diagnostics.some((d) => d.severity === 'warning'), b.diagnostics);
  check('editor marker at line 2', JSON.stringify(MRV.workshop.editor.diagnosticLines('Blink/Blink.ino')) === '[2]',
    MRV.workshop.editor.diagnosticLines('Blink/Blink.ino'));
  check('marker drawn', !!MRV.workshop.editor.view.dom.querySelector('.cm-line.cm-diag-line-error'));
  await new Promise((r) => requestAnimationFrame(r));
  const jump = [...document.querySelectorAll('.log .jump.error')].find((el) => el.dataset.file === 'Blink/helper.h');
  check('output line for the header is clickable', !!jump);
  if (jump) jump.click();
  await until('the header shown', () => state().file === 'Blink/helper.h', 3000).catch(() => {});
  check('click jumps to the header', state().file === 'Blink/helper.h', state().file);
  const cursorLine = MRV.workshop.editor.view.state.doc.lineAt(MRV.workshop.editor.view.state.selection.main.head).number;
  check('cursor on the error line', cursorLine === 3, cursorLine);

  // Fix both files (undo in one, delete in the other) and compile clean with Ctrl+R.
  const view = MRV.workshop.editor.view;
  view.dispatch({ changes: { from: view.state.doc.line(2).from, to: view.state.doc.line(3).to + 1 } });
  await click('Blink.ino', 'button.filetab');
  await until('main file', () => state().file === 'Blink/Blink.ino');
  key('z', editor());
  await until('undone', () => !editor().textContent.includes('#error'));
  check('undo history kept per file', !editor().textContent.includes('#error'));
  key('r');
  await until('the clean build', () => state().build && state().busy === '' && state().dirty.length === 0, 30000);
  b = state().build;
  check('compile clean', b.ok === true && b.diagnostics.length === 0, b);
  check('memory summary', b.size && b.size.flash && b.size.flash.max === 32256 && b.size.ram && b.size.ram.max === 2048, b.size);
  check('memory bars shown', !!named('프로그램 메모리', '[role=meter]') && !!named('데이터 메모리', '[role=meter]'));
  // Live diagnostics from code help may take a moment to follow the undone text.
  await until('markers cleared', () => MRV.workshop.editor.diagnosticLines('Blink/Blink.ino').length === 0, 10000)
    .catch(() => {});
  check('markers cleared', MRV.workshop.editor.diagnosticLines('Blink/Blink.ino').length === 0);
  check('state output has the tool text', state().output.includes('Sketch uses'), state().output.slice(-400));

  // Upload without a port asks for one first.
  check('upload needs a port', state().port === '' ? (await MRV.workshop.build('upload')) === null : true);

  // New sketch through the menu hook: the name comes from the prompt.
  __mrvMenu('new');
  await until('the new sketch', () => state().sketch === 'Fade');
  check('new sketch opened', state().file === 'Fade/Fade.ino', state());
  check('template has setup and loop', /void setup\(\) \{[\s\S]*void loop\(\) \{/.test(editor().textContent));

  // Unsaved edits are kept as a draft in page storage, and leaving asks first.
  typeAt(1, 1, '// 새 줄\n');
  await until('dirty', () => state().dirty.includes('Fade/Fade.ino'));
  await sleep(700);
  const draft = localStorage.getItem('mrv.draft:Fade/Fade.ino');
  check('draft kept', !!draft && JSON.parse(draft).text.startsWith('// 새 줄'), draft);
  const opened = await MRV.CMDS.open('Blink');
  check('leaving declined keeps the sketch', opened === false && state().sketch === 'Fade', state().sketch);
  __mrvMenu('save');
  await until('saved', () => state().dirty.length === 0);
  check('draft dropped once saved', localStorage.getItem('mrv.draft:Fade/Fade.ino') === null);
  check('open a file path', (await MRV.CMDS.open('Blink/helper.h')) && state().sketch === 'Blink'
    && state().file === 'Blink/helper.h', state());

  // Completion offers the core's functions; the comment key and the search panel work.
  typeAt(2, 1, 'digitalWr');
  const offered = await until('completion', () => {
    const t = MRV.workshop.editor.view.dom.querySelector('.cm-tooltip-autocomplete');
    return t && t.textContent.includes('digitalWrite') ? t : null;
  }, 5000).catch(() => null);
  check('completion offers digitalWrite', !!offered);
  key('Escape', editor(), { ctrlKey: false });
  key('/', editor());
  await sleep(50);
  check('comment toggled', MRV.workshop.editor.view.state.doc.line(2).text.startsWith('// digitalWr'),
    MRV.workshop.editor.view.state.doc.line(2).text);
  key('f', editor());
  await until('search panel', () => MRV.workshop.editor.view.dom.querySelector('.cm-search'), 3000)
    .then(() => check('search panel', true)).catch(() => check('search panel', false));

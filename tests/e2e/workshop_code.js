  await until('the workshop', () => window.MRV && editor() && state().tool === true);
  const view = MRV.workshop.editor.view;
  /** Types `text` as a new line before line `line` of the shown tab; the cursor ends after it. */
  const typeLine = (line, text) => {
    const at = view.state.doc.line(line).from;
    view.focus();
    view.dispatch({ changes: { from: at, insert: text + '\n' }, selection: { anchor: at + text.length }, userEvent: 'input.type' });
  };
  const dropLine = (line) => {
    const l = view.state.doc.line(line);
    view.dispatch({ changes: { from: l.from, to: l.to + 1, insert: '' } });
  };
  await MRV.CMDS.open('Two');
  await until('code help', () => state().code && state().code.on === true, 30000)
    .then(() => check('code help on', true))
    .catch(() => check('code help on', false, state().code));
  check('server named', /clangd/.test(state().code.server), state().code.server);
  await sleep(1500);
  check('no false errors on the real core', state().code.diagnostics.error === 0, state().code.diagnostics);

  // An error as you type, on its line.
  typeLine(4, '  undefinedThing();');
  await until('the error mark', () => state().code.diagnostics.error > 0, 10000)
    .then(() => check('error as you type', MRV.workshop.editor.diagnosticLines('Two/Two.ino').includes(4),
      MRV.workshop.editor.diagnosticLines('Two/Two.ino')))
    .catch(() => check('error as you type', false, state().code.diagnostics));
  // The gutter's dot, beside the error's line, moving with the text above it.
  const dots = () => [...view.dom.querySelectorAll('.cm-diag-dot-error')];
  const dotLine = () => {
    const d = dots()[0];
    return d ? view.state.doc.lineAt(view.lineBlockAtHeight(d.getBoundingClientRect().top + 2 - view.documentTop).from).number : 0;
  };
  check('error dot in the gutter', dots().length === 1 && /undefinedThing/.test(dots()[0].title) && dotLine() === 4,
    [dots().map((d) => d.title), dotLine()]);
  view.dispatch({ changes: { from: 0, insert: '\n' } });
  check('error dot moves with the text', dotLine() === 5, dotLine());
  view.dispatch({ changes: { from: 0, to: 1, insert: '' } });
  dropLine(4);
  await until('the error gone', () => state().code.diagnostics.error === 0, 10000)
    .then(() => check('error gone after the fix', dots().length === 0, dots().map((d) => d.title)))
    .catch(() => check('error gone after the fix', false, state().code.diagnostics));

  // Members after "Serial.".
  typeLine(4, '  Serial.');
  const items = () => [...view.dom.querySelectorAll('.cm-tooltip-autocomplete li')].map((li) => li.textContent);
  await until('completion', () => items().some((t) => /println/.test(t)), 10000)
    .then(() => check('Serial. completion', items().some((t) => /begin/.test(t)), items().slice(0, 10)))
    .catch(() => check('Serial. completion', false, items().slice(0, 10)));
  key('Escape', editor(), { ctrlKey: false });
  dropLine(4);

  // Go to definition across tabs (F12 on the call of a function of the other tab).
  const callAt = view.state.doc.toString().indexOf('helper(');
  view.dispatch({ selection: { anchor: callAt + 2 } });
  view.focus();
  key('F12', editor(), { ctrlKey: false });
  await until('the other tab', () => state().file === 'Two/b_tab.ino', 10000)
    .then(() => check('definition across tabs', view.state.doc.lineAt(view.state.selection.main.head).number === 1,
      view.state.doc.lineAt(view.state.selection.main.head).number))
    .catch(() => check('definition across tabs', false, state().file));

  // Find references (Shift+F12) from the definition: the call in the main tab and the
  // definition itself, once each (not again for the tool's prototype); a row jumps.
  const refRows = () => [...view.dom.querySelectorAll('.cm-code-refs button')];
  key('F12', editor(), { ctrlKey: false, shiftKey: true });
  await until('the references', () => refRows().length > 0, 10000)
    .then(() => check('references across tabs', JSON.stringify(refRows().map((b) => [b.dataset.page, b.dataset.line]))
      === JSON.stringify([['Two/Two.ino', '5'], ['Two/b_tab.ino', '1']]), refRows().map((b) => b.textContent)))
    .catch(() => check('references across tabs', false, state().file));
  const toMain = refRows().find((b) => b.dataset.page === 'Two/Two.ino');
  if (toMain) toMain.click();
  await until('the reference jump', () => state().file === 'Two/Two.ino', 5000)
    .then(() => check('a reference row jumps to its line', view.state.doc.lineAt(view.state.selection.main.head).number === 5,
      view.state.doc.lineAt(view.state.selection.main.head).number))
    .catch(() => check('a reference row jumps to its line', false, state().file));

  // Go to definition into the core: a read-only view of the header, closed back to the tab.
  view.dispatch({ selection: { anchor: view.state.doc.toString().indexOf('Serial.begin') + 'Serial.b'.length } });
  view.focus();
  key('F12', editor(), { ctrlKey: false });
  const header = MRV.workshop.code.header;
  await until('the header', () => header.path !== null, 10000)
    .then(() => check('definition in a core header, read-only', /\.h$/.test(header.path) && header.text.includes('begin') && header.readOnly,
      [header.path, header.readOnly]))
    .catch(() => check('definition in a core header, read-only', false, state().code));
  // Go to definition from inside the header: the base class opens in its own header.
  const shownHeader = header.shown;
  const baseAt = header.text.indexOf('public Stream');
  if (shownHeader && baseAt >= 0) {
    shownHeader.dispatch({ selection: { anchor: baseAt + 'public St'.length } });
    shownHeader.focus();
    key('F12', shownHeader.contentDOM, { ctrlKey: false });
  }
  await until('the base class header', () => /\/Stream\.h$/.test(header.path || ''), 15000)
    .then(() => check('definition from inside a header', header.readOnly && /class Stream\b/.test(header.text)
      && header.shown.state.doc.lineAt(header.shown.state.selection.main.head).text.includes('Stream'), header.path))
    .catch(() => check('definition from inside a header', false, [header.path, baseAt]));
  const closeButton = view.root.querySelector('.mrv-header-close');
  if (closeButton) closeButton.click();
  check('the header closes back to the tab', header.path === null && view.dom.parentElement.style.display === '' && state().file === 'Two/Two.ino',
    [header.path, state().file]);
  // Back to the other tab for the format below.
  view.dispatch({ selection: { anchor: view.state.doc.toString().indexOf('helper(') + 2 } });
  view.focus();
  key('F12', editor(), { ctrlKey: false });
  await until('the other tab again', () => state().file === 'Two/b_tab.ino', 10000).catch(() => {});

  // Rename across tabs (F2; the name is asked in a dialog).
  view.dispatch({ selection: { anchor: view.state.doc.toString().indexOf('helper') + 1 } });
  key('F2', editor(), { ctrlKey: false });
  const textOf = (p) => MRV.workshop.editor.text(p) || '';
  await until('the rename', () => textOf('Two/b_tab.ino').includes('twice(') && textOf('Two/Two.ino').includes('twice('), 10000)
    .then(() => check('rename across tabs', !textOf('Two/Two.ino').includes('helper') && !textOf('Two/b_tab.ino').includes('helper'),
      [textOf('Two/Two.ino'), textOf('Two/b_tab.ino')]))
    .catch(() => check('rename across tabs', false, [textOf('Two/Two.ino'), textOf('Two/b_tab.ino')]));

  // Format (the editor's Control-T): 2-space indent, attached braces.
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: 'int twice(int x)\n{\n        return x*2;\n}\n' } });
  await sleep(300);
  view.focus();
  key('t', editor());
  await until('the format', () => textOf('Two/b_tab.ino').startsWith('int twice(int x) {\n  return x * 2;\n}'), 10000)
    .then(() => check('format', true))
    .catch(() => check('format', false, textOf('Two/b_tab.ino')));

  // A killed server: help is back within 3 s.
  await MRV.workshop.bridge.call('write', { path: 'kill-clangd-please', text: '' });
  await until('the kill', async () => (await MRV.workshop.bridge.call('read', { path: 'clangd-killed' })).ok, 20000);
  const killedAt = Date.now();
  typeLine(1, 'void broken() { alsoUndefined(); }');
  await until('help back', () => state().code.diagnostics.error > 0, 10000)
    .then(() => check('help back within 3 s after a crash', Date.now() - killedAt <= 3000, Date.now() - killedAt))
    .catch(() => check('help back within 3 s after a crash', false, state().code));

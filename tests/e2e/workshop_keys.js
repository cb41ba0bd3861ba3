  // Editing keys pressed on the real keyboard (the test presses what the page writes to
  // keys-please, then removes the file): the window's menu keys reach the editor's history.
  await until('the workshop', () => window.MRV && editor() && state().tool === true);
  const bridge = MRV.workshop.bridge;
  async function press(keys, dialog = false) {
    await bridge.call('write', { path: 'keys-please', text: JSON.stringify({ keys, dialog }) });
    await until('keys pressed: ' + keys, async () => !(await bridge.call('read', { path: 'keys-please' })).ok, 40000);
  }
  const view = () => MRV.workshop.editor.view;
  const text = () => view().state.doc.toString();
  const inEditor = () => {
    let el = document.activeElement;
    while (el && el.shadowRoot && el.shadowRoot.activeElement) el = el.shadowRoot.activeElement;
    return !!el && !!el.closest('.cm-editor');
  };
  /** Presses keys, then waits for the text to become `want`; records what was seen instead. */
  async function step(name, keys, want) {
    await press(keys);
    await until(name, () => text() === want, 5000)
      .then(() => check(name, inEditor(), 'focus left the editor'))
      .catch(() => check(name, false, text()));
  }

  await MRV.CMDS.open('Blink');
  await until('the sketch', () => state().file === 'Blink/Blink.ino');
  const line1 = view().state.doc.line(1);
  view().focus();
  view().dispatch({ selection: { anchor: line1.to } });
  const t0 = text();
  // Each kind of edit, from the keyboard: the editor's own commands make them. A pause
  // before each keeps it apart in the history (quick neighbouring edits join, as typing does).
  async function edit(keys) {
    const was = text();
    await sleep(700);
    await press(keys);
    await until(keys + ' typed', () => text() !== was, 5000).catch(() => {});
    return text();
  }
  const t1 = await edit('Return');
  check('Return makes an indented line', t1 === t0.replace('void setup() {\n', 'void setup() {\n  \n'), t1);
  const t2 = await edit('BackSpace');
  const t3 = await edit('ctrl+slash');
  const t4 = await edit('Tab');
  check('four different edits', new Set([t0, t1, t2, t3, t4]).size === 5, [t0, t1, t2, t3, t4]);
  check('Ctrl+/ comments the line', /^ *\/\//.test(t4.split('\n')[1]), t4);

  // Undone one by one, then redone with both redo keys.
  await step('undo Tab', 'ctrl+z', t3);
  await step('undo Ctrl+/', 'ctrl+z', t2);
  await step('undo BackSpace', 'ctrl+z', t1);
  await step('undo Return', 'ctrl+z', t0);
  await step('redo with Ctrl+Shift+Z', 'ctrl+shift+z', t1);
  await step('redo with Ctrl+Y', 'ctrl+y', t2);
  await step('redo again', 'ctrl+y ctrl+shift+z', t4);

  // Select all takes the whole document, cut and paste go through its history.
  await press('ctrl+a');
  await until('all selected', () => view().state.selection.main.from === 0 && view().state.selection.main.to === text().length, 5000)
    .then(() => check('select all', true)).catch(() => check('select all', false, view().state.selection.main));
  await step('cut', 'ctrl+x', '');
  await step('paste', 'ctrl+v', t4);
  await step('undo paste', 'ctrl+z', '');
  await step('undo cut', 'ctrl+z', t4);

  // Control-H in the editor is search and replace, not the window's hide.
  await press('ctrl+h');
  await until('the search panel', () => view().dom.querySelector('.cm-search'), 5000)
    .then(() => check('Ctrl+H opens replace', !document.hidden))
    .catch(() => check('Ctrl+H opens replace', false, 'no search panel'));
  const panel = view().dom.querySelector('.cm-search');
  check('the search panel speaks Korean', !!panel && panel.textContent.includes('모두 바꾸기')
    && panel.querySelector('input[name=search]').placeholder === '찾기', panel && panel.textContent);
  await press('Escape');

  // The workshop's own keys: go to line, zoom (remembered), format, the shortcuts window, the monitor.
  view().focus();
  await press('ctrl+l');
  await until('go to line', () => view().dom.querySelector('.cm-goto-line'), 5000)
    .then(() => check('Ctrl+L asks for a line', true)).catch(() => check('Ctrl+L asks for a line', false));
  await press('Escape');
  await until('the editor has the keys again', () => inEditor(), 5000)
    .then(() => check('the editor has the keys after go to line', true))
    .catch(() => check('the editor has the keys after go to line', false));
  const size = () => getComputedStyle(document.documentElement).getPropertyValue('--code-size').trim();
  await press('ctrl+equal ctrl+equal');
  await until('zoomed', () => size() === '17.5px', 5000).catch(() => {});
  check('Ctrl+= zooms the editor and is remembered', size() === '17.5px' && localStorage.getItem('mrv.zoom') === '1.25',
    [size(), localStorage.getItem('mrv.zoom')]);
  await press('ctrl+0');
  await until('zoom reset', () => size() === '14px', 5000).catch(() => check('Ctrl+0 resets the zoom', false, size()));
  await press('ctrl+t');
  await until('the format message', () => document.querySelector('.toast:not([hidden])')?.textContent.includes('자동 서식'), 5000)
    .then(() => check('Ctrl+T answers', true)).catch(() => check('Ctrl+T answers', false));
  await press('F1');
  const list = await until('the shortcuts window', () => named('단축키', '[role=dialog]'), 5000).catch(() => null);
  check('F1 shows every shortcut', !!list && list.textContent.includes('Ctrl+Shift+M') && list.textContent.includes('찾아 바꾸기'),
    list && list.textContent.slice(0, 80));
  await press('Escape');
  await until('the shortcuts window closed', () => !named('단축키', '[role=dialog]'), 5000).catch(() => {});
  check('Escape closes the shortcuts window and the editor has the keys again', !named('단축키', '[role=dialog]') && inEditor(),
    [!!named('단축키', '[role=dialog]'), document.activeElement && document.activeElement.outerHTML.slice(0, 80)]);
  await press('ctrl+shift+m');
  await until('the monitor tab', () => MRV.workshop.layout.bottomTab === 'monitor', 5000)
    .then(() => check('Ctrl+Shift+M shows the monitor', true)).catch(() => check('Ctrl+Shift+M shows the monitor', false));

  // In a text field the keys keep their own meaning: the editor is left alone.
  MRV.workshop.layout.showBottomTab('monitor');
  const field = await until('the send box', () => named('보낼 글', 'input'));
  field.focus();
  field.value = '';
  await press('a b c');
  await until('typed in the field', () => field.value === 'abc', 5000).catch(() => {});
  await press('ctrl+a');
  check('select all in a text field', field.selectionStart === 0 && field.selectionEnd === 3 && text() === t4,
    [field.value, field.selectionStart, field.selectionEnd]);

  // After the new-sketch prompt (a real dialog, answered with Return) keys reach its editor.
  await MRV.workshop.saveAll();
  // The prompt holds the page's script while it is open: the keys are asked for first.
  await bridge.call('write', { path: 'keys-please', text: JSON.stringify({ keys: 'Return', dialog: true }) });
  __mrvMenu('new');
  await until('the prompt answered', async () => !(await bridge.call('read', { path: 'keys-please' })).ok, 40000);
  const made = await until('the new sketch', () => state().sketch && state().sketch !== 'Blink' && state().sketch, 20000)
    .catch(() => null);
  check('new sketch from the prompt', !!made, state().sketch);
  await until('its editor', () => view().state.doc.length > 0, 5000).catch(() => {});
  const before = text();
  await press('q');
  await until('a key after the prompt', () => text() !== before, 5000).catch(() => {});
  check('keys after the prompt reach the new editor', text() === 'q' + before && inEditor(), text().slice(0, 40));

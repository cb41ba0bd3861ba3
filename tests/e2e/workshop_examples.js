  // Examples open as new sketches: a shipped one, a library's from outside the work folder
  // (copied in whole) and one from inside it (copied file by file).
  await until('the workshop', () => window.MRV && editor() && state().tool === true);
  await click('예제', '[role=tab]');
  await click('LED 깜빡이기');
  // "Blink" is taken by the user's own sketch: the example becomes Blink_2.
  await until('the blink example open', () => state().sketch === 'Blink_2', 20000);
  check('shipped example as a new sketch', state().files.join() === 'Blink_2/Blink_2.ino', state().files);
  check('its text', MRV.workshop.editor.text('Blink_2/Blink_2.ino').includes('digitalWrite(LED_BUILTIN, HIGH)'),
    MRV.workshop.editor.text('Blink_2/Blink_2.ino'));
  await click('예제', '[role=tab]');
  await click('파일 두 개로 나누기');
  await until('the two-file example open', () => state().sketch === 'TwoFiles', 20000);
  check('two files', state().files.join() === 'TwoFiles/TwoFiles.ino,TwoFiles/blinker.h', state().files);

  await click('예제', '[role=tab]');
  const group = (name) => until('examples of ' + name, () => named(name, 'ul.examplelist'), 20000);
  const servo = await group('Servo');
  servo.querySelector('button[aria-label="Sweep"]').click();
  await until('Sweep open', () => state().sketch === 'Sweep', 20000);
  check('library example copied in', state().files.join() === 'Sweep/Sweep.ino', state().files);
  await click('예제', '[role=tab]');
  (await group('Servo')).querySelector('button[aria-label="Sweep"]').click();
  await until('the second Sweep open', () => state().sketch === 'Sweep_2/Sweep', 20000);
  check('second copy beside the first', state().files.join() === 'Sweep_2/Sweep/Sweep.ino', state().files);

  // The search box narrows the tree to what matches, with its library opened.
  await click('예제', '[role=tab]');
  const search = await until('the example search', () => named('예제 찾기', 'input'));
  search.value = 'sweep';
  search.dispatchEvent(new Event('input'));
  const found = [...document.querySelectorAll('.examples button')].filter(shown).map(nameOf);
  check('searching the examples', found.join() === 'Sweep', found);
  search.value = '';
  search.dispatchEvent(new Event('input'));

  await click('예제', '[role=tab]');
  (await group('Kept')).querySelector('button[aria-label="Hello"]').click();
  await until('Hello open', () => state().sketch === 'Hello', 20000);
  check('example inside the work folder copied', state().files.join() === 'Hello/Hello.ino,Hello/notes.h', state().files);
  check('copied text', MRV.workshop.editor.text('Hello/Hello.ino').startsWith('// 안녕'), MRV.workshop.editor.text('Hello/Hello.ino'));

  // A work folder of 2,002 sketches: every one is in the sketchbook, the count says so, and
  // the search box finds the user's own Sketch200 among them.
  const count = () => (document.querySelector('.sketchbook [role=status]') || {}).textContent || '';
  await until('the count', () => count().startsWith('스케치 2,002개'), 20000);
  check('count of every sketch', count() === '스케치 2,002개', count());
  const box = await until('the search box', () => named('스케치 찾기', 'input'));
  const search = async (text) => {
    box.value = text;
    box.dispatchEvent(new Event('input', { bubbles: true }));
    await sleep(50);
  };
  await search('sketch200');
  await until('the search result', () => named('Sketch200', 'button.sketch'));
  const found = [...document.querySelectorAll('button.sketch')].map(nameOf).sort();
  check('search finds Sketch200 and Sketch2000 only', found.join() === 'Sketch200,Sketch2000', found);
  check('found count', count() === '스케치 2,002개 중 2개', count());
  await search('no such sketch');
  check('nothing found is said', !!named('찾는 스케치가 없어요.', 'li'), document.querySelector('.sketchlist').textContent);
  await search('Sketch200');
  await click('Sketch200', 'button.sketch');
  await until('Sketch200 open', () => state().sketch === 'Sketch200' && state().file === 'Sketch200/Sketch200.ino');
  check('Sketch200 opened', state().sketch === 'Sketch200', state());

  // Without a query the list comes in pages; "more" brings the rest, nothing missing.
  await search('');
  for (let i = 0; i < 20; i++) {
    const more = [...document.querySelectorAll('button.moresketches')].find(shown);
    if (!more) break;
    more.click();
    await sleep(10);
  }
  const all = new Set([...document.querySelectorAll('button.sketch')].map(nameOf));
  const missing = [];
  for (let i = 0; i <= 2000; i++) if (!all.has('Sketch' + i)) missing.push('Sketch' + i);
  if (!all.has('Blink')) missing.push('Blink');
  check('every sketch listed', all.size === 2002 && missing.length === 0, { size: all.size, missing: missing.slice(0, 5) });

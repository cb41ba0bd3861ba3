  // A search whose answer is megabytes long: every library counted and reachable page by
  // page; then an answer the page cannot read, shown as an error and not as an empty list.
  await until('the workshop', () => window.MRV && editor() && state().tool === true);
  await click('라이브러리', '[role=tab]');
  const libPanel = named('라이브러리', '[role=tabpanel]');
  const field = await until('the search field', () => named('라이브러리 찾기', 'input'));
  const results = () => libPanel.querySelector('ul[aria-label^="찾은"]');
  const heading = () => libPanel.querySelector('.panelhead.sub h3');
  const rows = () => [...results().querySelectorAll('li.item')].map((li) => li.getAttribute('aria-label'));
  const total = %TOTAL%;

  field.value = '';
  await click('찾기', '#side-panel-libraries button');
  await until('the first page', () => shown(results()) && rows().length > 0, 60000);
  check('every library counted', heading().textContent.includes(`${total}개 가운데 40개`), heading().textContent);
  check('first page shows the first rows', rows().length === 40 && rows()[0] === 'Servo', rows().slice(0, 3));
  // Page by page to the end: nothing missing, nothing twice.
  for (let pages = 0; pages < 400; pages++) {
    const more = results().querySelector('li.more button');
    if (!more) break;
    more.click();
  }
  const all = rows();
  check('every library reachable', all.length === total && new Set(all).size === total && all.includes('Gen05000'),
    [all.length, all[all.length - 1]]);
  const extra = %EXTRA%;
  check('names with quotes, backslashes, markup and other scripts shown as they are',
    extra.every((name) => all.includes(name)), all.slice(-extra.length));
  check('nothing cut from the answer', heading().textContent === `찾은 라이브러리 · ${total}개`, heading().textContent);
  const gen = [...results().querySelectorAll('li.item')].find((li) => li.getAttribute('aria-label') === 'Gen04321');
  check('a library shows its versions without release details asked',
    !!gen && gen.textContent.includes('최신 2.0.1') && gen.querySelectorAll('select[aria-label="버전"] option').length === 12,
    gen && gen.textContent);
  const asked = await MRV.workshop.bridge.call('read', { path: 'cli-search-args' });
  check('the page asked for the short answer', asked.ok && asked.text.split('\0').includes('--omit-releases-details'), asked);

  // Now the tool's answer is cut short.
  await MRV.workshop.bridge.call('write', { path: '.stand-in-lib-garbled', text: '' });
  field.value = 'gen';
  await click('찾기', '#side-panel-libraries button');
  const alert = await until('the error', () => {
    const a = libPanel.querySelector('[role=alert]');
    return a && shown(a) ? a : null;
  }, 60000);
  check('an unreadable answer is an error', alert.textContent.includes('도구의 찾기 결과를 읽지 못했어요'), alert.textContent);
  check('and no list in its place', !shown(results()), results().textContent.slice(0, 80));

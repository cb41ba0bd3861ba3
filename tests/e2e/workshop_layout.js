  // The workshop in a window of the size the test chose (%SIZE%): one line per toolbar
  // label, the editor and the monitor's send box in view, Korean words kept whole.
  await until('the workshop', () => window.MRV && editor() && state().tool === true);
  await MRV.CMDS.open('Blink');
  await until('the sketch', () => state().file === 'Blink/Blink.ino');
  MRV.workshop.layout.showBottomTab('monitor');
  const beside = named('플로터 함께 보기');
  if (beside && beside.getAttribute('aria-pressed') !== 'true') beside.click();
  // A bottom panel remembered from a larger screen.
  document.querySelector('section.bottom').style.height = '2000px';
  const frames = async (n) => { for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(r)); };
  await frames(4);

  /** The lines the text of an element takes (its icons aside): one top per line fragment. */
  const lines = (el) => {
    const tops = new Set();
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (!n.textContent.trim()) continue;
      const r = document.createRange();
      r.selectNodeContents(n);
      for (const q of r.getClientRects()) if (q.width > 0) tops.add(Math.round(q.top / 4));
    }
    return tops.size;
  };
  const bar = document.querySelector('.toolbar');
  const wrapped = [...bar.querySelectorAll('button')].filter(shown).flatMap((b) => {
    const label = b.querySelector('span') || (b.textContent.trim() ? b : null);
    if (!label || getComputedStyle(label).display === 'none')
      return b.getAttribute('title') && b.getAttribute('aria-label') ? [] : [`${nameOf(b)} has no tooltip`];
    return lines(label) > 1 ? [nameOf(b)] : [];
  });
  check('toolbar labels on one line', wrapped.length === 0, wrapped);
  check('toolbar fits its width', bar.scrollWidth <= bar.clientWidth + 1, [bar.scrollWidth, bar.clientWidth]);
  const tabs = [...document.querySelectorAll('[role=tab]')].filter(shown).filter((t) => lines(t) > 1).map(nameOf);
  check('tab labels on one line', tabs.length === 0, tabs);

  const inView = (el) => {
    const r = el.getBoundingClientRect();
    return r.height > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight + 0.5 && r.right <= innerWidth + 0.5;
  };
  const send = named('보낼 글', 'input');
  check('the send box is in the window', !!send && inView(send) && inView(named('보내기')),
    send && [JSON.stringify(send.getBoundingClientRect()), innerWidth, innerHeight]);
  const frame = document.querySelector('.editorframe').getBoundingClientRect();
  const bp = document.querySelector('section.bottom');
  check('the editor keeps room for lines', frame.height >= 150 && frame.bottom <= innerHeight, [frame.height, bp.getBoundingClientRect().height]);
  // The editor is laid out apart from the page's flow: it must still cover its host exactly,
  // neither spilling over the tabs and panels nor leaving part of the host empty.
  const host = MRV.workshop.layout.editorHost.getBoundingClientRect();
  const cm = MRV.workshop.editor.view.dom.getBoundingClientRect();
  check('the editor fills its place', ['top', 'left', 'bottom', 'right'].every((k) => Math.abs(host[k] - cm[k]) < 1)
    && host.top >= frame.top && host.bottom <= frame.bottom, [JSON.stringify(host), JSON.stringify(cm)]);
  check('Korean words are kept whole', getComputedStyle(document.body).wordBreak === 'keep-all'
    && getComputedStyle(named('업로드')).wordBreak === 'keep-all');
  const plot = document.querySelector('.besidehost');
  check('the plotter beside has room', !plot || !shown(plot) || (plot.getBoundingClientRect().height >= 60 && plot.getBoundingClientRect().width >= 200),
    plot && JSON.stringify(plot.getBoundingClientRect()));

  // The stop button appearing moves nothing.
  const stop = document.querySelector('button.tool.stop');
  const where = () => document.querySelector('.boardport').getBoundingClientRect().left;
  const before = where();
  stop.hidden = false;
  const during = where();
  stop.hidden = true;
  check('nothing moves when 중지 appears', before === during, [before, during]);

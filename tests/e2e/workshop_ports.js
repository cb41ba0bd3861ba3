  // The port list holds what the tool's board list reports beside the USB scan; a port can
  // be typed; with no port at all the toolbar leads to the port check.
  await until('the workshop', () => window.MRV && editor() && state().tool === true);
  await MRV.CMDS.open('Blink');
  const select = await until('the port list', () => named('포트', 'select'));
  const options = () => [...select.options].map((o) => o.textContent);
  await until('the tool\'s ports', () => options().some((t) => t.includes('/dev/rfcomm0')), 20000)
    .then(() => check('ports from the tool listed', options().some((t) => t === 'HC-05 — /dev/rfcomm0')
      && options().includes('/dev/ttyS0'), options()))
    .catch(() => check('ports from the tool listed', false, options()));
  check('no port check link while ports are seen', !named('포트 점검'));

  const type = async (text) => {
    select.value = '?type';
    select.dispatchEvent(new Event('change'));
    const field = await until('the port field', () => named('포트 직접 입력', 'input'));
    field.value = text;
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    return field;
  };
  const field = await type('--config-file=/tmp/x');
  check('an option is not taken as a port', state().port !== '--config-file=/tmp/x' && shown(field), state().port);
  field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  await type('/dev/ttyTYPED7');
  await until('the typed port', () => state().port === '/dev/ttyTYPED7', 5000)
    .then(() => check('a typed port is chosen', true)).catch(() => check('a typed port is chosen', false, state().port));
  const yaml = () => MRV.workshop.bridge.call('read', { path: 'Blink/sketch.yaml' }).then((r) => r.text || '');
  await until('the typed port in sketch.yaml', async () => (await yaml()).includes('default_port: /dev/ttyTYPED7'), 5000)
    .then(() => check('the typed port is remembered by the sketch', true))
    .catch(async () => check('the typed port is remembered by the sketch', false, await yaml()));

  // Without any port the way to the port check shows, and leads there.
  await MRV.workshop.bridge.call('write', { path: '.stand-in-ports', text: '' });
  select.blur();
  select.focus();
  const link = await until('the port check link', () => named('포트 점검'), 20000).catch(() => null);
  check('the port check link when no port is seen', !!link, options());
  if (link) {
    link.click();
    await until('the doctor tab', () => named('진단', '[role=tab]')?.getAttribute('aria-selected') === 'true', 5000)
      .then(() => check('the link opens the doctor', true)).catch(() => check('the link opens the doctor', false));
  }

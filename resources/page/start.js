'use strict';
// The start page of a build without a site: it shows what the program told it and the
// environment report, and keeps to the page contract (replies by id, the state function).
(function () {
  const mac = window.MRV_MAC || null;
  const pending = new Map();
  let nextId = 1;
  let info = null;

  window.__mrvRes = function (id, result) {
    const done = pending.get(id);
    if (done) {
      pending.delete(id);
      done(result);
    }
  };

  function call(op, args) {
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (!handlers || !handlers.mrv)
      return Promise.resolve({ ok: false, error: '브리지 없음' });
    const id = 'p' + nextId++;
    return new Promise(function (resolve) {
      pending.set(id, resolve);
      handlers.mrv.postMessage(Object.assign({ op: op, id: id }, args || {}));
    });
  }

  window.MRV = { CMDS: { state: function () { return { page: 'start', mac: mac, info: info }; } } };

  const dl = document.getElementById('mac');
  if (mac) {
    document.getElementById('ver').textContent = mac.ver + ' (' + mac.build + ')';
    for (const [k, v] of [['ver', mac.ver], ['build', String(mac.build)], ['work', mac.work]]) {
      const dt = document.createElement('dt');
      dt.textContent = k;
      const dd = document.createElement('dd');
      dd.textContent = v;
      dl.append(dt, dd);
    }
  } else {
    dl.textContent = 'MRV_MAC 없음';
  }

  document.getElementById('work').addEventListener('click', function () {
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.mrv)
      handlers.mrv.postMessage({ op: 'openWork' });
  });

  call('info').then(function (result) {
    info = result;
    document.getElementById('info').textContent = JSON.stringify(result, null, 2);
  });
})();

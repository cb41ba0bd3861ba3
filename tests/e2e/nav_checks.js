// Body of the self-test's async function on nav.html: navigation rules, pop-ups and page
// dialogs. Returns JSON of named checks (true, or what was seen). %FOREIGN% is another host.
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (pred, ms) => {
  const end = Date.now() + (ms || 5000);
  while (!pred()) {
    if (Date.now() > end)
      return false;
    await wait(10);
  }
  return true;
};
const eq = (a, b) => JSON.stringify(a) === JSON.stringify(b) || { seen: a, expected: b };
const here = location.href;
const c = {};

// Each pop-up that closed, by its page or by its window, reloaded this page exactly once.
c.reloadedOncePerClosedPopup = eq(sessionStorage.getItem('loads'), '4');

// Outside http(s) addresses leave for the browser; the view stays where it is.
const link = document.createElement('a');
link.href = '%FOREIGN%/plain.html?via=link';
document.body.appendChild(link);
link.click();
const form = document.createElement('form');
form.action = '%FOREIGN%/plain.html';
form.method = 'get';
const field = document.createElement('input');
field.name = 'via';
field.value = 'form';
form.appendChild(field);
document.body.appendChild(form);
form.submit();
await wait(500);
location.href = '%FOREIGN%/plain.html?via=script';
await wait(1500);
c.stayedOnPage = eq(location.href, here);

// An outside page inside an embedded frame stays in that frame; other schemes stay too.
const f = document.createElement('iframe');
f.name = 'inner';
f.src = '%FOREIGN%/child.html?id=outside-frame';
document.body.appendChild(f);
await until(() => notes['outside-frame']);
c.outsideFrameLoaded = !!notes['outside-frame'];
const mail = document.createElement('a');
mail.href = 'mailto:someone@example.com';
mail.target = 'inner';
document.body.appendChild(mail);
mail.click();
await wait(300);

// New windows: outside ones go to the browser and give the page no window; in-app ones
// open a pop-up of their own, where the same rules hold.
c.outsideWindowRefused = eq(window.open('%FOREIGN%/plain.html?via=window', '_blank'), null);
const w = window.open('/popup.html', '_blank');
await until(() => { try { return w.location.pathname === '/popup.html' && w.document.readyState === 'complete'; } catch (e) { return false; } });
// 520 × 720 with its title bar (and, without a compositor, a thin frame) inside.
c.popupSize = (w.innerWidth > 500 && w.innerWidth <= 520 && w.innerHeight > 600 && w.innerHeight <= 720)
  || [w.innerWidth, w.innerHeight];
const inner = w.document.createElement('a');
inner.href = '/plain.html?in=popup';
w.document.body.appendChild(inner);
inner.click();
await until(() => { try { return w.location.search === '?in=popup'; } catch (e) { return false; } });
c.inAppLinkStaysInPopup = eq(w.location.pathname + w.location.search, '/plain.html?in=popup');
const away = w.document.createElement('a');
away.href = '%FOREIGN%/plain.html?via=popup';
w.document.body.appendChild(away);
away.click();
await wait(500);
c.popupStayed = eq(w.location.search, '?in=popup');

// A pop-up may open its own pop-up, which knows its opener.
const w2 = w.open('/popup.html?second', '_blank');
await until(() => { try { return w2.location.search === '?second' && w2.document.readyState === 'complete'; } catch (e) { return false; } });
c.popupOfPopup = (w2 && w2.opener === w && w2.MRV_MAC && w2.MRV_MAC.ver === MRV_MAC.ver) || 'no second pop-up';

// Page dialogs, answered by the test's answerer in this order.
c.alert = eq(alert('알림 하나'), undefined);
c.confirmOk = eq(confirm('확인할까요?'), true);
c.confirmCancel = eq(confirm('정말?'), false);
c.promptOk = eq(prompt('이름', '기본'), '새 이름');
c.promptEmpty = eq(prompt('빈칸'), '');
c.promptCancel = eq(prompt('취소', 'x'), null);
return JSON.stringify(c);

// The web-app pieces in the desktop window (WebKitGTK on the app's own qz-app:// origin): no service worker and no
// "离线应用壳已就绪" chip, since the files come from the executable; local storage and the storage estimate, which
// the device check needs, work there; the preflight page of a recorded lesson checks the device with WebKit's mock
// camera and microphone, keeps the passing report in local storage and forwards to the classroom, and on the next
// visit forwards at once from that report without asking for the devices again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PUPIL, useDesktopProgram } from './fixture.mjs';

const RECORDED = 'course-1001';
const CACHE_KEY = 'qz_device_capability_check_v1';

const app = useDesktopProgram('qz-desk-web-app-');
const { page } = app;

test('the desktop window: no service worker, storage for the device check, and the preflight page', async (t) => {
  await app.launch();
  await page.signIn(PUPIL.account, PUPIL.password);
  await page.waitForHash('#/classroom');
  assert.ok(await page.lessonShown(), 'the lesson did not open');

  await t.test('no service worker is registered and no chip is shown', async () => {
    const workers = await app.wd.executeAsync(`const done = arguments[0];
      if (!('serviceWorker' in navigator)) return done({ api: false });
      navigator.serviceWorker.getRegistrations().then(
        (list) => done({ api: true, registrations: list.length, controller: navigator.serviceWorker.controller !== null }),
        (error) => done({ api: true, refused: String(error) }));`);
    t.diagnostic(`service workers: ${JSON.stringify(workers)}`);
    assert.ok(
      !workers.api || workers.refused || (workers.registrations === 0 && !workers.controller),
      JSON.stringify(workers),
    );
    // The banner would show its chip as soon as a worker installed; give it the time a first install takes.
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(await app.wd.execute(`return document.body.textContent.includes('离线应用壳已就绪')`), false);
  });

  await t.test('local storage and the storage estimate work on the app origin', async () => {
    const storage = await app.wd.executeAsync(`const done = arguments[0];
      localStorage.setItem('qz-e2e-probe', 'kept');
      const kept = localStorage.getItem('qz-e2e-probe');
      localStorage.removeItem('qz-e2e-probe');
      if (!navigator.storage?.estimate) return done({ kept, estimate: null });
      navigator.storage.estimate().then((e) => done({ kept, estimate: { quota: e.quota, usage: e.usage } }),
        (error) => done({ kept, estimate: String(error) }));`);
    assert.equal(storage.kept, 'kept');
    assert.equal(typeof storage.estimate?.quota, 'number', JSON.stringify(storage));
    assert.ok(storage.estimate.quota > 0, JSON.stringify(storage));
  });

  // Counts the device requests the page makes while the preflight page is shown.
  await app.wd.execute(`const devices = navigator.mediaDevices;
    const ask = devices.getUserMedia.bind(devices);
    window.__qzPreflightRequests = 0;
    devices.getUserMedia = (constraints) => {
      if (location.hash.startsWith('#/preflight')) window.__qzPreflightRequests += 1;
      return ask(constraints);
    };
    localStorage.removeItem('${CACHE_KEY}');`);
  const requests = () => app.wd.execute('return window.__qzPreflightRequests');

  await t.test(
    'the first visit checks with the mock devices, keeps the report and forwards to the classroom',
    async () => {
      await app.wd.execute(`location.hash = '#/preflight/${RECORDED}'`);
      await page.waitForHash(`#/classroom/${RECORDED}`);
      assert.equal(await requests(), 1);
      const cached = JSON.parse(await app.wd.execute(`return localStorage.getItem('${CACHE_KEY}')`));
      assert.equal(cached.requiresRecording, true);
      assert.equal(cached.report.canEnter, true);
      assert.ok(!Number.isNaN(Date.parse(cached.checkedAt)) && cached.checkedAt.endsWith('Z'), cached.checkedAt);
      const status = Object.fromEntries(cached.report.checks.map((c) => [c.id, c.status]));
      assert.deepEqual(Object.keys(status), [
        'secure-context',
        'network',
        'orientation',
        'pwa-installation',
        'storage',
        'camera',
        'microphone',
        'media-recorder',
      ]);
      assert.deepEqual(
        [status['secure-context'], status.camera, status.microphone, status['media-recorder']],
        ['pass', 'pass', 'pass', 'pass'],
      );
      // The estimate was there: the row names the free space instead of saying the browser gives none.
      const storage = cached.report.checks.find((c) => c.id === 'storage');
      assert.match(storage.detail, /^检测到约 /);
      assert.match(cached.report.capturedResolution, /^\d+ x \d+$/);
      assert.ok(await page.lessonShown(), 'the classroom did not open');
    },
  );

  await t.test('the next visit forwards at once from the kept report, without asking for the devices', async () => {
    // "At once": the preflight page never starts a check of its own; it leaves with the kept report.
    await app.wd.execute(`window.__qzCheckShown = false;
      window.__qzCheckWatch?.disconnect();
      window.__qzCheckWatch = new MutationObserver(() => {
        if (document.body.textContent.includes('正在检查设备与浏览器能力')) window.__qzCheckShown = true;
      });
      window.__qzCheckWatch.observe(document.body, { childList: true, subtree: true, characterData: true });`);
    const started = Date.now();
    await app.wd.execute(`location.hash = '#/preflight/${RECORDED}'`);
    await page.waitForHash(`#/classroom/${RECORDED}`);
    t.diagnostic(`forwarded after ${Date.now() - started} ms`);
    assert.equal(await requests(), 1, 'the devices were asked for again');
    assert.equal(await app.wd.execute('return window.__qzCheckShown'), false, 'the device check ran again');
  });
});

// The desktop window end to end: the real program under Xvfb, driven through WebKitWebDriver, against
// the stand-in cloud.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { eventually, x11WindowsTitled, rootWindowSize, resultsDir, cloudBase } from './harness.mjs';
import { useDesktopProgram } from './fixture.mjs';

const app = useDesktopProgram('qz-desk-shell-', { launch: true });

// Calls a command through the page bridge and reports {value} or {error, type}.
function invoke(cmd, args = {}) {
  return app.wd.executeAsync(
    `const [cmd, args, done] = arguments;
     window.__qzBridge.invoke(cmd, args).then((value) => done({ value }), (error) => done({ error, type: typeof error }));`,
    [cmd, args],
  );
}

test('the main window carries the title and opens centred at 1280 x 800', async () => {
  const windows = x11WindowsTitled('澄穗·学员端');
  assert.equal(windows.length, 1);
  assert.equal(windows[0].width, 1280);
  assert.equal(windows[0].height, 800);
  const screen = rootWindowSize();
  assert.equal(windows[0].x * 2 + 1280, screen.width);
  assert.equal(windows[0].y * 2 + 800, screen.height);
  const inner = await app.wd.execute('return [window.innerWidth, window.innerHeight]');
  assert.deepEqual(inner, [1280, 800]);
});

test('the page runs under the app-private origin with the desktop flag read-only', async () => {
  const facts = await app.wd.execute(`
    const before = window.__QZ_DESKTOP__;
    try { window.__QZ_DESKTOP__ = false; } catch {}
    try { delete window.__qzBridge; } catch {}
    return { href: location.href, secure: window.isSecureContext, before, after: window.__QZ_DESKTOP__,
             bridge: typeof window.__qzBridge.invoke, frozen: Object.isFrozen(window.__qzBridge) };`);
  assert.match(facts.href, /^qz-app:\/\/localhost\/index\.html/);
  assert.equal(facts.secure, true);
  assert.equal(facts.before, true);
  assert.equal(facts.after, true);
  assert.equal(facts.bridge, 'function');
  assert.equal(facts.frozen, true);
});

test('under Xvfb (no GPU) the page learns that the view does not composite, and runs no CSS animation for the logo', async () => {
  const facts = await eventually(async () => {
    const seen = await app.wd.execute(`
      const before = window.__QZ_COMPOSITING__;
      try { window.__QZ_COMPOSITING__ = true; } catch {}
      const logo = document.querySelector('.animate-float-soft');
      return logo && { before, after: window.__QZ_COMPOSITING__,
               marked: document.documentElement.classList.contains('qz-no-compositing'),
               animation: getComputedStyle(logo).animationName };`);
    return seen;
  });
  // The page moves the logo itself: no CSS animation runs, so nothing is serviced at every frame.
  assert.deepEqual(facts, { before: false, after: false, marked: true, animation: 'none' });
});

test('a command of the program answers through the bridge', async () => {
  const answer = await invoke('load_settings', { unrelated: 1 });
  assert.equal(answer.error, undefined, answer.error);
  assert.equal(answer.value.backend.base_url, cloudBase);
});

test('refused calls reject with the exact text as a string', async () => {
  const cases = [
    ['window|set_title', { title: 'x' }, 'Command window|set_title not allowed by ACL'],
    ['no_such_command', {}, 'Command no_such_command not found'],
    ['Load_settings', {}, 'Command Load_settings not found'],
    ['opener|open_url', { url: 'file:///etc/passwd' }, 'Not allowed to open url file:///etc/passwd'],
    ['opener|open_path', { path: '/etc/passwd' }, 'Not allowed to open path /etc/passwd'],
  ];
  for (const [cmd, args, text] of cases) {
    const answer = await invoke(cmd, args);
    assert.equal(answer.type, 'string', cmd);
    assert.equal(answer.error, text, cmd);
  }
});

test('events reach every listener in emit order and stop after unlisten', async () => {
  // Two listeners of one event; only the native side is told to drop the first, so nothing in the page can
  // stand in for the unlisten.
  const result = await app.wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async () => {
       const b = window.__qzBridge;
       const first = [];
       const second = [];
       const listen = (got) =>
         b.invoke('event|listen', { event: 'qz-e2e', target: { kind: 'Any' }, handler: b.transformCallback((e) => got.push(e)) });
       const firstId = await listen(first);
       const secondId = await listen(second);
       const emitted = await b.invoke('test|emit_events', { event: 'qz-e2e', count: 500 });
       while (first.length < emitted || second.length < emitted) await new Promise((r) => setTimeout(r, 10));
       await b.invoke('event|unlisten', { event: 'qz-e2e', eventId: firstId });
       const after = await b.invoke('test|emit_events', { event: 'qz-e2e', count: 20 });
       while (second.length < emitted + after) await new Promise((r) => setTimeout(r, 10));
       // One more round trip through the same queue: anything still coming would be delivered by now.
       const mark = [];
       const h2 = b.transformCallback((e) => mark.push(e));
       await b.invoke('event|listen', { event: 'qz-e2e-mark', target: { kind: 'Any' }, handler: h2 });
       await b.invoke('test|emit_events', { event: 'qz-e2e-mark', count: 1 });
       while (mark.length < 1) await new Promise((r) => setTimeout(r, 10));
       const seen = (got) => ({ seqs: got.map((e) => e.payload.seq), names: [...new Set(got.map((e) => e.event))],
                                ids: [...new Set(got.map((e) => e.id))] });
       done({ firstId, secondId, emitted, after, first: seen(first), second: seen(second) });
     })().catch((e) => done({ failed: String(e) }));`,
  );
  assert.equal(result.failed, undefined, result.failed);
  assert.equal(result.emitted, 500);
  assert.equal(result.after, 20);
  assert.notEqual(result.firstId, result.secondId);
  const inOrder = (n) => Array.from({ length: n }, (_, i) => i);
  // The first listener stopped at its unlisten; the second heard both rounds, each in emit order.
  assert.deepEqual(result.first, { seqs: inOrder(500), names: ['qz-e2e'], ids: [result.firstId] });
  assert.deepEqual(result.second, {
    seqs: [...inOrder(500), ...inOrder(20)],
    names: ['qz-e2e'],
    ids: [result.secondId],
  });
});

test("a message without this run's key never reaches a command", async () => {
  const result = await app.wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async () => {
       const b = window.__qzBridge;
       const got = [];
       const handler = b.transformCallback((e) => got.push(e));
       await b.invoke('event|listen', { event: 'qz-e2e-nokey', target: { kind: 'Any' }, handler });
       const channel = window.webkit.messageHandlers.qzInvoke;
       const call = { cmd: 'test|emit_events', args: { event: 'qz-e2e-nokey', count: 3 } };
       const answers = [];
       answers.push(await channel.postMessage(JSON.stringify(call)));
       answers.push(await channel.postMessage(JSON.stringify({ ...call, key: '0'.repeat(64) })));
       answers.push(await channel.postMessage(JSON.stringify({ ...call, key: '' })));
       answers.push(await channel.postMessage({ ...call, key: 'x' }));
       // A keyed call on the same queue afterwards: its event arrives after any the refused ones made.
       await b.invoke('test|emit_events', { event: 'qz-e2e-nokey', count: 1 });
       while (got.length < 1) await new Promise((r) => setTimeout(r, 10));
       await new Promise((r) => setTimeout(r, 0));
       done({ answers, events: got.length });
     })().catch((e) => done({ failed: String(e) }));`,
  );
  assert.equal(result.failed, undefined, result.failed);
  for (const raw of result.answers) {
    assert.deepEqual(JSON.parse(raw), { ok: false, error: 'invoke refused: not an application page of this run' });
  }
  assert.equal(result.events, 1);
});

test('the window never leaves the app; web links go to the default program', async () => {
  await app.wd.execute(`window.__qzStillHere = 'yes';
    location.href = 'data:text/html,<h1>elsewhere</h1>';
    location.href = 'file:///etc/passwd';`);
  await app.wd.execute(`location.href = 'https://example.com/somewhere';`);
  const launched = await eventually(async () => {
    const answer = await invoke('test|launched');
    return answer.value?.includes('url https://example.com/somewhere') ? answer.value : null;
  });
  assert.deepEqual(launched, ['url https://example.com/somewhere']);
  assert.match(await app.wd.url(), /^qz-app:\/\/localhost\//);
  assert.equal(await app.wd.execute('return window.__qzStillHere'), 'yes');
});

test('camera and microphone are granted to the app page', async () => {
  const result = await app.wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     navigator.mediaDevices.getUserMedia({ audio: true, video: true })
       .then((s) => { const kinds = s.getTracks().map((t) => t.kind).sort(); s.getTracks().forEach((t) => t.stop()); done({ kinds }); },
             (e) => done({ failed: String(e) }));`,
  );
  assert.equal(result.failed, undefined, result.failed);
  assert.deepEqual(result.kinds, ['audio', 'video']);
});

test('a screenshot of the window is kept as an artefact', async () => {
  const png = await app.wd.screenshotPng();
  assert.deepEqual([...png.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
  fs.mkdirSync(resultsDir, { recursive: true });
  fs.writeFileSync(path.join(resultsDir, 'desktop-main-window.png'), png);
});

// Last in the file: it reloads the page.
test('without compositing the Login logo steps three positions each way, twice, and then rests', async () => {
  // A fresh Login page, watched from as early as the driver can: the logo's positions as they change, then none
  // running once the two rounds are over.
  // The mark tells the old page from the new one: the old page's logo must not count as the reload being done.
  await app.wd.execute('window.__qzBeforeReload = true; location.reload();');
  assert.equal(
    await eventually(
      () => app.wd.execute("return !window.__qzBeforeReload && !!document.querySelector('.animate-float-soft');"),
      {
        attempts: 300,
        everyMs: 20,
      },
    ),
    true,
    'the Login page did not come back with its logo after the reload',
  );
  const watched = await app.wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     const moves = [];
     // Watched through the whole page, so a logo mounted again is still followed.
     new MutationObserver((changes) => {
       for (const change of changes) {
         if (change.target.classList?.contains('animate-float-soft')) moves.push(change.target.style.transform);
       }
     }).observe(document.documentElement, { attributes: true, attributeFilter: ['style'], subtree: true });
     setTimeout(() => {
       const logo = document.querySelector('.animate-float-soft');
       done({ moves, animations: document.getAnimations().length, last: logo?.style.transform });
     }, 9000);`,
    [],
    20_000,
  );
  const all = ['-3', '-6', '-3', '0', '-3', '-6', '-3', '0'].map((y) => `translateY(${y}px)`);
  // The driver may start watching after the first move; what it saw is the end of the sequence, at least one round.
  assert.ok(watched.moves.length >= 4, JSON.stringify(watched));
  assert.deepEqual(watched.moves, all.slice(all.length - watched.moves.length));
  assert.equal(watched.last, 'translateY(0px)');
  assert.equal(watched.animations, 0);
});

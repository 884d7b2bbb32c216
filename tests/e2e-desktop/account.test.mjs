// Sign-in in the desktop window end to end: the real program under Xvfb against the stand-in cloud.
// The program is copied into a folder of its own, so its data folder (and config.json) beside it
// belongs to this test alone, and it runs twice on the same web-view profile to show a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { eventually } from './harness.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';

const app = useDesktopProgram('qz-desk-account-');
const { hash, waitForHash, click, signIn } = app.page;
const { invoke } = app;

// After sign-in "/classroom" opens the lesson that is in class (the demo's 分数的初步认识, 5 minutes in).
async function classroomFacts() {
  return eventually(
    () =>
      app.wd.execute(`
        const lesson = document.querySelector('[data-testid="classroom-lesson"]');
        const chip = document.querySelector('[data-testid="time-chip"]');
        if (!/^#\\/classroom(\\/[^/]+)?$/.test(location.hash) || !lesson || !chip) return null;
        return {
          chip: document.querySelector('[data-testid="student-chip"]')?.textContent,
          timeChip: chip.textContent,
          countdownBanner: document.querySelector('[data-testid="countdown-banner"]') !== null,
        };`),
    { attempts: 150 },
  );
}

const readConfig = () => fs.readFileSync(path.join(app.dataDir, 'config.json'), 'utf8');

test('a wrong password shows the status only, and nothing is stored', async () => {
  await app.launch();
  await signIn(PUPIL.account, 'wrong');
  const message = await eventually(() =>
    app.wd.execute('return document.querySelector(\'[role="alert"]\')?.textContent'),
  );
  assert.equal(message, '后端返回错误: 401 Unauthorized');
  assert.equal(await hash(), '#/login');
  const settings = await invoke('load_settings');
  assert.equal(settings.value.student, null);
  assert.equal(settings.value.backend.token, '');
});

test('the demo pupil signs in and the lesson in class opens', async () => {
  await signIn(PUPIL.account, PUPIL.password);
  const facts = await classroomFacts();
  assert.ok(facts, 'the classroom with the lesson in class did not appear');
  assert.equal(facts.chip, '小明（一星级）');
  assert.match(facts.timeChip, /^ 剩余 (3\d|40):\d\d$/);
  assert.equal(facts.countdownBanner, false);
});

test('at rest without compositing the lesson runs no animation and changes nothing but its time chip', async () => {
  // The lesson records: its camera preview plays and its status dot pulses for as long as it does. At rest means
  // with video switched off for the lesson, and past the save that switching off asks for.
  await app.page.cameraStatusBecomes('录制中');
  await app.page.chooseFromCameraMenu('本节不录像');
  assert.equal(await app.page.cameraOverlayGone(), true);
  // Settled: the notice and the header's status that the switch showed have gone again (some seconds after it
  // finished, which is later the busier the machine), and the save it asked for has reached the cloud. From then
  // on the clock ticks and a save goes by every 5 s.
  const settled = () =>
    app.wd.execute(
      `return !document.body.textContent.includes('本节课已关闭录像') &&
         !document.querySelector('[title^="本节课已关闭录像"]') &&
         document.querySelector('[data-testid="autosave-status"]')?.getAttribute('title') === '课堂草稿已同步';`,
    );
  assert.equal(
    await eventually(settled, { attempts: 300 }),
    true,
    'the switch never settled with the draft synchronised',
  );
  const rest = await app.wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     const changed = new Set(), animations = new Set();
     const observer = new MutationObserver((records) => {
       for (const r of records) {
         const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
         changed.add(el?.closest('[data-testid]')?.getAttribute('data-testid') ?? el?.tagName ?? '?');
       }
     });
     observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
     const look = setInterval(() => {
       for (const a of document.getAnimations()) animations.add(a.animationName || a.transitionProperty || 'script');
     }, 100);
     setTimeout(() => {
       observer.disconnect();
       clearInterval(look);
       done({ marked: document.documentElement.classList.contains('qz-no-compositing'),
              changed: [...changed], animations: [...animations] });
     }, 6500);`,
  );
  // Without a GPU every change repaints on the processor: the clock's digits are the only one the pupil sees.
  assert.deepEqual(rest, { marked: true, changed: ['time-chip'], animations: [] });
});

test('config.json keeps the token sealed, never in the clear', async () => {
  const { value } = await invoke('load_settings');
  const token = value.backend.token;
  assert.ok(token.length > 0);
  assert.deepEqual(value.student, { student_id: 'u-1001', login_name: 'demo', nickname: '小明', grade: '未设置' });
  const text = readConfig();
  assert.ok(!text.includes(token), 'the clear token is in config.json');
  const stored = JSON.parse(text);
  assert.ok(typeof stored.backend.token === 'string' && stored.backend.token.length > 0);
  assert.notEqual(stored.backend.token, token);
  // The token that the program sends is the one the cloud issued at sign-in.
  const requests = await app.cloud.requests();
  const courseCall = requests.filter((r) => r.path === '/api/student/today-courses').at(-1);
  assert.equal(courseCall.headers.authorization, `Bearer ${token}`);
});

// After a restart the page may take the open lesson's own route: "/classroom" resumes an unclosed lesson there.
test('a restart keeps the pupil signed in', async () => {
  await app.wd.quit();
  await app.launch();
  const facts = await classroomFacts();
  assert.ok(facts, 'after the restart the classroom did not appear');
  assert.equal(facts.chip, '小明（一星级）');
});

test('signing out returns to the Login page and forgets the session', async () => {
  await click('button[title="退出登录"]');
  await waitForHash('#/login');
  const stored = JSON.parse(readConfig());
  assert.equal(stored.backend.token, '');
  assert.ok(stored.student === null || stored.student === undefined);
  await app.wd.quit();
  await app.launch();
  await waitForHash('#/login');
});

// The lesson video's camera overlay in the real desktop window with WebKit's mock camera: the preview plays,
// the recording runs, pauses and resumes from the overlay's button, the overlay hides from its menu, and
// "本节不录像" stores the lesson's preference, so the lesson opened again before the class end plus 30 minutes
// starts with video off and without the overlay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually } from './harness.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';

const IN_CLASS = 'course-1001';

const app = useDesktopProgram('qz-desk-lesson-video-');
const { find, clickElement, lessonShown, cameraOverlayGone } = app.page;
const { cameraStatus: status, cameraStatusBecomes: statusBecomes, chooseFromCameraMenu: chooseFromMenu } = app.page;

const overlayHidden = () =>
  app.wd.execute(`return document.querySelector('[data-testid="camera-overlay"]')?.dataset.hidden ?? null`);

// The signed-in pupil's choice: the course's record keeps each pupil's apart, and only this pupil has chosen.
const preference = () =>
  app.wd.executeAsync(`const done = arguments[0];
    const open = indexedDB.open('qz-student-pwa-classroom', 2);
    open.onerror = () => done({ error: String(open.error) });
    open.onsuccess = () => {
      const db = open.result;
      const one = db.transaction('lesson_preferences').objectStore('lesson_preferences').get('${IN_CLASS}');
      one.onsuccess = () => {
        db.close();
        const choices = Object.values(one.result?.pupils ?? {});
        done(choices.length === 1 ? choices[0] : choices.length === 0 ? null : { error: 'choices of several pupils' });
      };
      one.onerror = () => done({ error: String(one.error) });
    };`);

test('the camera overlay records, pauses, resumes, hides, and "本节不录像" holds for the reopened lesson', async (t) => {
  await app.launch();
  await app.page.signIn(PUPIL.account, PUPIL.password);
  assert.ok(await lessonShown());

  await t.test('the preview plays the camera and the recording runs', async () => {
    await statusBecomes('录制中');
    const width = await eventually(() =>
      app.wd.execute(`const v = document.querySelector('[data-testid="camera-preview"]'); return v.videoWidth || null`),
    );
    assert.ok(width > 0, 'the preview shows no picture');
    // The header's switches act on the recorded stream, which is there now.
    await find('button[title="关闭摄像头"]');
    await find('button[title="关闭麦克风"]');
  });

  await t.test('the title bar button pauses and resumes the recording', async () => {
    await clickElement(await find('[data-testid="camera-overlay"] button[aria-label="暂停视频录制"]'));
    await statusBecomes('录制已暂停');
    await clickElement(await find('[data-testid="camera-overlay"] button[aria-label="恢复视频录制"]'));
    await statusBecomes('录制中');
  });

  await t.test('"关闭录像窗口" hides the overlay, which goes on recording', async () => {
    await chooseFromMenu('关闭录像窗口');
    assert.equal(await eventually(async () => ((await overlayHidden()) === 'true' ? 'true' : null)), 'true');
    assert.equal(await status(), '录制中');
    // The hidden overlay lets the pointer through to the board.
    assert.equal(
      await app.wd.execute(
        `return getComputedStyle(document.querySelector('[data-testid="camera-overlay"]')).pointerEvents`,
      ),
      'none',
    );
  });

  await t.test('"本节不录像" stores the preference until the class end plus 30 minutes', async () => {
    // The lesson opened again (a restart) shows the overlay again: hiding it holds for one page run.
    await app.wd.quit();
    await app.launch();
    assert.ok(await lessonShown());
    await statusBecomes('录制中');
    await chooseFromMenu('本节不录像');
    assert.equal(await cameraOverlayGone(), true);
    const stored = await eventually(preference);
    assert.equal(stored.recordingDisabledForLesson, true);
    const { end } = await courseWindow();
    assert.equal(new Date(stored.expiresAt).getTime(), end + 30 * 60_000);
    assert.ok(new Date(stored.expiresAt).getTime() > Date.now());
  });

  await t.test('the lesson opened again starts with video off and no overlay', async () => {
    await app.wd.quit();
    await app.launch();
    assert.ok(await lessonShown());
    // Long enough for the camera to have answered, had the overlay been mounted.
    await new Promise((r) => setTimeout(r, 4000));
    assert.equal(
      await app.wd.execute(`return document.querySelector('[data-testid="camera-overlay"]') !== null`),
      false,
    );
    const [session] = (await app.page.storedSessions()).filter((s) => s.courseId === IN_CLASS && s.status !== 'closed');
    assert.equal(session.recordingDisabledForLesson, true);
  });
});

/** The in-class course's window as the stand-in lists it today. */
async function courseWindow() {
  const login = await fetch(`${app.cloud.base}/api/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ phone: PUPIL.account, password: PUPIL.password }),
  });
  const { data } = await login.json();
  const today = await fetch(`${app.cloud.base}/api/student/today-courses`, {
    headers: { Authorization: `Bearer ${data.token}` },
  });
  const course = (await today.json()).data.find((c) => c.course.id === IN_CLASS).course;
  return { start: new Date(course.start_at).getTime(), end: new Date(course.end_at).getTime() };
}

// The class window passing while the lesson records, in the real desktop window with WebKit's mock camera: the
// overlay goes and its stream stops under the recorder, the page stays responsive, and the video written until
// the class ended plays. The lesson is placed so that its class ends half a minute in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { eventually } from './harness.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';
import { probeVideo } from './video-probe.mjs';

const IN_CLASS = 'course-1001';
const LESSON_MINUTES = 45;
const CLASS_LEFT_MS = 30_000;

const app = useDesktopProgram('qz-desk-lesson-video-class-end-');
const { lessonShown, storedSessions, hash, cameraStatusBecomes } = app.page;

test('the class window passes while recording: the page answers and the video until then plays', async () => {
  // The in-class lesson started 45 minutes ago less half a minute.
  await app.cloud.state({ courses: { anchor: Date.now() - LESSON_MINUTES * 60_000 + CLASS_LEFT_MS + 5 * 60_000 } });
  await app.launch();
  await app.page.signIn(PUPIL.account, PUPIL.password);
  assert.ok(
    await lessonShown(),
    `no lesson: ${await hash()} ${(await app.page.pageText().catch((e) => String(e)))?.slice(0, 300)}`,
  );
  await cameraStatusBecomes('录制中');
  const lesson = await eventually(async () =>
    (await storedSessions()).find((s) => s.courseId === IN_CLASS && s.status !== 'closed'),
  );
  assert.ok(lesson, 'no open lesson');

  // Past the class end the overlay unmounts and its stream stops under the recorder.
  const gone = await eventually(
    () =>
      app.wd.execute(
        `return document.querySelector('[data-testid="time-chip"]')?.textContent === '本节课已结束' &&
           document.querySelector('[data-testid="camera-overlay"]') === null || null`,
      ),
    { attempts: 400 },
  );
  assert.ok(
    gone,
    `the class did not end in the window: ${JSON.stringify(
      await app.wd
        .execute(
          `return [document.querySelector('[data-testid="time-chip"]')?.textContent,
             document.querySelector('[data-testid="camera-status"]')?.textContent, location.hash]`,
        )
        .catch((e) => String(e)),
    )}`,
  );
  // A hung web process answers no script: ask a few times over some seconds.
  for (let i = 0; i < 5; i++) {
    assert.equal(await app.wd.execute('return 1 + 1'), 2);
    await new Promise((r) => setTimeout(r, 1000));
  }

  // The end button goes with the class; the recording up to the class end is in the course folder.
  const file = path.join(app.dataDir, 'courses', IN_CLASS, `video-${lesson.id}.mp4`);
  const played = probeVideo(file);
  assert.ok(played.kinds.includes('video') && played.kinds.includes('audio'), played.out);
  assert.ok(played.seconds >= 15, `the video lasts ${played.seconds} s:\n${played.out}`);
});

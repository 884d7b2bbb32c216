// The class window passing while the lesson records, in the real desktop window with WebKit's mock camera: the
// overlay goes and its stream stops under the recorder, the page stays responsive, and the video written until
// the class ended plays. The lesson is placed so that its class ends 40 s in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { eventually } from './harness.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';
import { probeVideo } from './video-probe.mjs';

const IN_CLASS = 'course-1001';
const LESSON_MINUTES = 45;
const CLASS_LEFT_MS = 40_000;

const app = useDesktopProgram('qz-desk-lesson-video-class-end-');
const { lessonShown, storedSessions, hash, cameraStatusBecomes } = app.page;

test('the class window passes while recording: the page answers and the video until then plays', async () => {
  // The in-class lesson (5 minutes past the anchor) started 45 minutes ago less 40 s.
  const classEndsAt = Date.now() + CLASS_LEFT_MS;
  await app.cloud.state({ courses: { anchor: classEndsAt - LESSON_MINUTES * 60_000 + 5 * 60_000 } });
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
  // The recorder starts late on a busy machine, later than its status says: the video can only be as long as
  // what was left of the class when its first pictures reached the course folder (a fragment of a second or so,
  // after the file's header of a kilobyte or two).
  const file = path.join(app.dataDir, 'courses', IN_CLASS, `video-${lesson.id}.mp4`);
  let picturesSeenAt = null;
  const lookForPictures = () => {
    if (picturesSeenAt === null && (fs.statSync(file, { throwIfNoEntry: false })?.size ?? 0) > 16 * 1024)
      picturesSeenAt = Date.now();
  };

  // Past the class end the overlay unmounts and its stream stops under the recorder.
  const gone = await eventually(
    () => {
      lookForPictures();
      return app.wd.execute(
        `return document.querySelector('[data-testid="time-chip"]')?.textContent === '本节课已结束' &&
           document.querySelector('[data-testid="camera-overlay"]') === null || null`,
      );
    },
    { attempts: 600 },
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
  assert.ok(picturesSeenAt !== null && picturesSeenAt < classEndsAt, 'no pictures were recorded before the class end');
  const played = probeVideo(file);
  assert.ok(played.kinds.includes('video') && played.kinds.includes('audio'), played.out);
  // Its last chunk or two (a second each) may still be on their way when the stream stops under the recorder.
  const recordedAtLeast = (classEndsAt - picturesSeenAt) / 1000 - 2;
  assert.ok(
    played.seconds >= recordedAtLeast,
    `the video lasts ${played.seconds} s, its pictures came for ${recordedAtLeast + 2} s:\n${played.out}`,
  );
});

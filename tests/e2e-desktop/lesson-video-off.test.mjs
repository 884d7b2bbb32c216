// "本节不录像" in the real desktop window: the pupil chose not to be recorded, so what the recording had written of
// the lesson leaves the course folder, and nothing is written after it. Another lesson's video stays.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { eventually } from './harness.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';

const IN_CLASS = 'course-1001';

const app = useDesktopProgram('qz-desk-lesson-video-off-');
const { lessonShown, storedSessions, cameraStatusBecomes, chooseFromCameraMenu, cameraOverlayGone } = app.page;

const courseDir = () => path.join(app.dataDir, 'courses', IN_CLASS);
const filesOf = (lessonId) =>
  fs.existsSync(courseDir()) ? fs.readdirSync(courseDir()).filter((n) => n.startsWith(`video-${lessonId}`)) : [];

test('"本节不录像" leaves no video file of the lesson in the course folder', async () => {
  const earlier = path.join(courseDir(), 'video-an-earlier-lesson.mp4');
  fs.mkdirSync(courseDir(), { recursive: true });
  fs.writeFileSync(earlier, 'an earlier lesson of the same course');

  await app.launch();
  await app.page.signIn(PUPIL.account, PUPIL.password);
  assert.ok(await lessonShown());
  await cameraStatusBecomes('录制中');
  const lesson = await eventually(
    async () => (await storedSessions()).find((s) => s.courseId === IN_CLASS && s.status !== 'closed'),
    { attempts: 150 },
  );
  assert.ok(lesson, 'no open lesson');
  // The recording is on disk before the pupil switches it off.
  const written = await eventually(
    () => {
      const [file] = filesOf(lesson.id);
      return file && fs.statSync(path.join(courseDir(), file)).size > 0 ? file : null;
    },
    { attempts: 300 },
  );
  assert.equal(written, `video-${lesson.id}.mp4`);

  await chooseFromCameraMenu('本节不录像');
  assert.equal(await cameraOverlayGone(), true);
  const gone = await eventually(() => (filesOf(lesson.id).length === 0 ? true : null), { attempts: 300 });
  assert.ok(gone, `still in the course folder: ${filesOf(lesson.id).join(', ')}`);
  // Nothing comes back from chunks the stopping recorder still handed over.
  await new Promise((r) => setTimeout(r, 3000));
  assert.deepEqual(filesOf(lesson.id), []);
  assert.equal(fs.readFileSync(earlier, 'utf8'), 'an earlier lesson of the same course');
});

// A lesson whose "结束" failed in class is ended again after its class window, in the real desktop window: the
// cloud refuses the record once, the pupil stays in the lesson with the reason, the class passes, and the end
// button, still there for this lesson, submits the record with the video recorded in class, though no recorder
// runs any more. The class ends about a minute after the program starts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { eventually } from './harness.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';
import { probeVideo } from './video-probe.mjs';

const IN_CLASS = 'course-1001';
const RECORDS = '/api/student/records';
const MIN = 60_000;
const CLASS_LEFT_MS = 75_000;

const app = useDesktopProgram('qz-desk-lesson-end-after-class-');
const { findButton, clickElement: click, lessonShown, storedSessions } = app.page;

const shown = (testId) => app.wd.execute(`return document.querySelector('[data-testid="${testId}"]') !== null || null`);
const textOf = (testId) =>
  app.wd.execute(`return document.querySelector('[data-testid="${testId}"]')?.textContent ?? null`);
const dialogText = () =>
  app.wd.execute(
    `return [...document.querySelectorAll('[role="dialog"], .fixed')].map((e) => e.textContent).join('|')`,
  );

async function pressEnd() {
  await click(await findButton('结束'));
  assert.ok(await eventually(async () => /确定结束本节课吗/.test(await dialogText()) || null));
  await click(await findButton('确认'));
}

const openLesson = async () => (await storedSessions()).find((s) => s.courseId === IN_CLASS && s.status !== 'closed');

test('a refused record in class, then "结束" after the class window submits it with its video', async () => {
  // The in-class lesson (45 minutes, begun 5 minutes before the anchor) ends a little over a minute from now and
  // stays past its window.
  await app.cloud.state({
    courses: { anchor: Date.now() - 40 * MIN + CLASS_LEFT_MS, hold: true },
  });
  await app.launch();
  await app.page.signIn(PUPIL.account, PUPIL.password);
  assert.ok(await lessonShown(), 'no lesson');
  const lesson = await eventually(openLesson);
  assert.ok(lesson, 'no open lesson');
  // Some seconds of video reach the course folder before the first "结束".
  const videoFile = path.join(app.dataDir, 'courses', IN_CLASS, `video-${lesson.id}.mp4`);
  assert.ok(
    await eventually(async () => (fs.existsSync(videoFile) && fs.statSync(videoFile).size > 100_000) || null, {
      attempts: 60,
      everyMs: 500,
    }),
    'the lesson recorded nothing',
  );

  await app.cloud.fault({ path: RECORDS, method: 'POST', status: 503, body: { ok: false, error: '服务繁忙' } });
  await pressEnd();
  const refused = await eventually(
    async () => {
      const text = await dialogText();
      return text.includes('课堂数据仍保存在本机，可联网后继续提交。') ? text : null;
    },
    { attempts: 300 },
  );
  assert.ok(refused, `no failure notice: ${await dialogText()}`);
  assert.match(refused, /提交未完成/);
  await click(await findButton('知道了'));
  const marked = await eventually(async () => {
    const s = await openLesson();
    return s?.serverSubmissionStatus === 'failed' ? s : null;
  });
  assert.equal(marked?.id, lesson.id, 'the lesson was not kept open and marked');
  assert.equal((await app.cloud.state()).records.filter((r) => r.course_id === IN_CLASS).length, 0);

  // The class window passes; the talk button goes, the end button stays for this lesson.
  const after = await eventually(async () => ((await textOf('time-chip')) === '本节课已结束' ? true : null), {
    attempts: 150,
    everyMs: 1000,
  });
  assert.ok(after, `the class did not end: ${await textOf('time-chip')}`);
  assert.equal(await shown('talk-button'), null);
  assert.ok(await shown('end-lesson'), 'no end button after class for a lesson whose end failed');

  await pressEnd();
  const record = await eventually(
    async () => (await app.cloud.state()).records.find((r) => r.course_id === IN_CLASS) ?? null,
    { attempts: 300 },
  );
  assert.ok(record, 'the record never reached the stand-in');
  const submitted = (await app.cloud.posts(RECORDS)).map((r) => JSON.parse(r.body));
  assert.equal(submitted.length, 2);
  assert.ok(submitted.every((body) => body.idempotency_key === lesson.id));
  const closed = await eventually(
    async () => (await storedSessions()).find((s) => s.id === lesson.id && s.status === 'closed') ?? null,
    { attempts: 200 },
  );
  assert.ok(closed, 'the lesson was not closed once submitted');

  // The record sent after class carries the video recorded in class, and the cloud holds that file whole (read
  // once the lesson closed: the video goes up after the record).
  const sent = (await app.cloud.state()).records.find((r) => r.course_id === IN_CLASS);
  assert.ok(
    sent?.video,
    `the record went without its video; the course folder holds ${fs.readdirSync(path.dirname(videoFile)).join(', ')}`,
  );
  const received = Buffer.from(
    await (await fetch(`${app.cloud.base}/__control/uploads/${sent.video.key}`)).arrayBuffer(),
  );
  assert.ok(received.equals(fs.readFileSync(videoFile)), `received ${received.length} bytes`);
  assert.equal(submitted.at(-1).video_size, received.length);
  const receivedFile = path.join(app.home, 'received.mp4');
  fs.writeFileSync(receivedFile, received);
  const probed = probeVideo(receivedFile);
  assert.ok(probed.kinds.includes('video') && probed.seconds > 1, probed.out);
});

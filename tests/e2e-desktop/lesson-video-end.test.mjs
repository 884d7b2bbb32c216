// The lesson video on disk and at "结束" in the real desktop window with WebKit's mock camera. The recording goes
// into the course folder a second at a time: the window killed a minute into the lesson leaves a playable video
// of nearly that minute. Each resume after a kill records into a file of its own beside the ones the kills left;
// "结束" joins every run into one video and uploads it: the stand-in receives the whole lesson, as long as the
// runs together, byte for byte what the course folder keeps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { eventually } from './harness.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';
import { probeVideo } from './video-probe.mjs';

const IN_CLASS = 'course-1001';
const KILL_AFTER_MS = 60_000;
const SECOND_KILL_AFTER_MS = 15_000;

const app = useDesktopProgram('qz-desk-lesson-video-end-');
const { findButton, clickElement, lessonShown, storedSessions, hash } = app.page;

const courseDir = () => path.join(app.dataDir, 'courses', IN_CLASS);

const status = () =>
  app.wd.execute(`return document.querySelector('[data-testid="camera-status"]')?.textContent ?? null`);

async function recordingRuns() {
  const seen = await eventually(async () => ((await status()) === '录制中' ? true : null), { attempts: 200 });
  assert.ok(seen, `the recording did not start: ${await status()}`);
}

async function openLesson() {
  return eventually(
    async () => (await storedSessions()).find((s) => s.courseId === IN_CLASS && s.status !== 'closed'),
    {
      attempts: 150,
    },
  );
}

/** The program's own process below the driver. */
function programPid() {
  const children = execFileSync('ps', ['-eo', 'pid=,ppid=,comm='], { encoding: 'utf8' })
    .trim()
    .split('\n')
    .map((line) => line.trim().split(/\s+/));
  const below = new Set([String(app.wd.proc.pid)]);
  for (let round = 0; round < 4; round++) for (const [pid, ppid] of children) if (below.has(ppid)) below.add(pid);
  const found = children.find(([pid, , comm]) => below.has(pid) && comm.startsWith('learner-desk'));
  assert.ok(found, 'the program is not running under the driver');
  return Number(found[0]);
}

const videoFiles = () =>
  fs
    .readdirSync(courseDir())
    .filter((name) => name.startsWith('video-'))
    .sort();

/** Kills the program as a crash would, and lets go of its driver. */
async function crash() {
  process.kill(programPid(), 'SIGKILL');
  await app.wd.quit().catch(() => undefined);
  app.wd = null;
}

test('the lesson video in the course folder survives two kills, and "结束" uploads the whole lesson', async (t) => {
  let lessonId;
  const runSeconds = [];

  await t.test(
    'killed a minute into the recording, the window leaves a playable video of nearly a minute',
    async () => {
      await app.launch();
      await app.page.signIn(PUPIL.account, PUPIL.password);
      assert.ok(await lessonShown());
      await recordingRuns();
      lessonId = (await openLesson()).id;
      await new Promise((r) => setTimeout(r, KILL_AFTER_MS));
      await crash();

      assert.deepEqual(videoFiles(), [`video-${lessonId}.mp4`]);
      const left = probeVideo(path.join(courseDir(), `video-${lessonId}.mp4`));
      assert.ok(left.kinds.includes('video'), `no video stream:\n${left.out}`);
      assert.ok(left.seconds >= 50, `the killed lesson's video lasts ${left.seconds} s:\n${left.out}`);
      runSeconds.push(left.seconds);
    },
  );

  await t.test('resumed and killed again, the second run is a file of its own beside the first', async () => {
    assert.ok(lessonId, 'no killed lesson');
    const firstBytes = fs.readFileSync(path.join(courseDir(), `video-${lessonId}.mp4`));
    await app.launch();
    assert.ok(await lessonShown());
    assert.equal((await openLesson()).id, lessonId, 'the killed lesson was not resumed');
    await recordingRuns();
    await new Promise((r) => setTimeout(r, SECOND_KILL_AFTER_MS));
    await crash();

    assert.deepEqual(videoFiles(), [`video-${lessonId}-2.mp4`, `video-${lessonId}.mp4`]);
    assert.ok(fs.readFileSync(path.join(courseDir(), `video-${lessonId}.mp4`)).equals(firstBytes));
    const second = probeVideo(path.join(courseDir(), `video-${lessonId}-2.mp4`));
    assert.ok(second.seconds >= 8, `the second run lasts ${second.seconds} s:\n${second.out}`);
    runSeconds.push(second.seconds);
  });

  await t.test('resumed a second time and ended, the stand-in receives one video holding every run', async (st) => {
    assert.equal(runSeconds.length, 2, 'the runs before were not recorded');
    await app.launch();
    assert.ok(await lessonShown());
    assert.equal((await openLesson()).id, lessonId, 'the killed lesson was not resumed');
    await recordingRuns();
    const thirdStarted = Date.now();
    await new Promise((r) => setTimeout(r, 6000));

    await clickElement(await findButton('结束'));
    await clickElement(await findButton('确认'));
    // The recorder stops at the confirmation: the third run lasts about as long as it was seen recording.
    const thirdSeconds = (Date.now() - thirdStarted) / 1000;
    const closed = await eventually(
      async () => {
        const session = (await storedSessions()).find((s) => s.id === lessonId);
        return session?.status === 'closed' && (await hash()) === '#/classroom' ? session : null;
      },
      { attempts: 600 },
    );
    assert.ok(closed, 'the lesson did not close');

    // The three runs are one file now, in the first run's place.
    assert.deepEqual(videoFiles(), [`video-${lessonId}.mp4`]);
    const wholeFile = path.join(courseDir(), `video-${lessonId}.mp4`);
    const onDisk = fs.readFileSync(wholeFile);
    const whole = probeVideo(wholeFile);
    assert.ok(whole.kinds.includes('video') && whole.kinds.includes('audio'), whole.out);
    // As long as the runs together: the two the kills left, as ffprobe read them, and the third as seen.
    const sum = runSeconds[0] + runSeconds[1] + thirdSeconds;
    st.diagnostic(`runs ${runSeconds.join(' s + ')} s + about ${thirdSeconds} s; the joined video ${whole.seconds} s`);
    assert.ok(
      Math.abs(whole.seconds - sum) <= 3,
      `the whole video lasts ${whole.seconds} s; the runs lasted ${runSeconds.join(' s, ')} s and about ${thirdSeconds} s:\n${whole.out}`,
    );
    assert.equal(JSON.parse(fs.readFileSync(path.join(courseDir(), 'meta.json'), 'utf8')).has_video, true);

    const state = await app.cloud.state();
    const record = state.records.find((r) => r.idempotency_key === lessonId);
    assert.ok(record, 'the record was not submitted');
    assert.deepEqual(record.video, { key: record.video.key, size: onDisk.length, content_type: 'video/mp4' });
    const received = Buffer.from(
      await (await fetch(`${app.cloud.base}/__control/uploads/${record.video.key}`)).arrayBuffer(),
    );
    assert.ok(received.equals(onDisk), `received ${received.length} bytes, the course folder holds ${onDisk.length}`);
    const receivedFile = path.join(app.home, 'received.mp4');
    fs.writeFileSync(receivedFile, received);
    const cloudCopy = probeVideo(receivedFile);
    assert.ok(Math.abs(cloudCopy.seconds - whole.seconds) < 0.01, cloudCopy.out);
    const submitted = (await app.cloud.requests()).filter(
      (r) => r.method === 'POST' && r.path === '/api/student/records',
    );
    const payload = JSON.parse(submitted.at(-1).body);
    assert.equal(payload.video_size, onDisk.length);
    assert.equal(payload.video_content_type, 'video/mp4');
  });
});

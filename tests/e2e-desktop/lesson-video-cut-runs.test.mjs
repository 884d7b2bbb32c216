// The lesson video in the real desktop window when a crash leaves a run that is no whole recording. A lesson
// recorded for a while is killed with SIGKILL; after its restart it is killed again the moment its second run
// reaches the course folder (the run's first chunk, the file's headers, is all that file holds); after the next
// restart it records on and ends. The stand-in must receive one video of the whole lesson, as long as the runs
// the crashes left (measured by ffprobe) and the last one, with sound and picture ending together. The same
// when that second run is left as 0 bytes, as a full disk leaves it, and when it holds a recording of another
// camera and microphone: another picture size and channel count, made through the window's own encoders and
// muxer (openh264enc and voaacenc into mp4mux in fragments of 1 s). Each lesson runs in a program copy of its
// own, so one whose end goes wrong leaves nothing behind for the next.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { eventually } from './harness.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';
import { probeStreams, probeVideo } from './video-probe.mjs';

const IN_CLASS = 'course-1001';
// The first run records this long before its kill (its last second or so never reaches the disk); the last run
// this long before "结束".
const FIRST_RUN_MS = 8000;
const LAST_RUN_MS = 6000;
// The window records 1280 × 720 pictures at 30 a second and mono sound at 44.1 kHz. The run of another camera and
// microphone: a quarter of the picture and two channels, as long as this.
const OTHER_RUN = { width: 640, height: 360, channels: 2, seconds: 4 };
// The lesson's recorded time is known to ffprobe's precision for the runs the crashes left, but for the last run
// only between events the test sees, so the video's length is held within bounds rather than near a figure. The
// last run was recording when "录制中" was seen (the page shows it once its recorder has started) and still was at
// the click on "结束" (it stops after "确认"): its file holds at least that span, less what the recorder does not
// deliver of its start (its first picture and sound come after the start and before the status text) and the
// join's rounding at each of the three runs; 1 s covers those and is shorter than any run that counts here (4 s
// and more), so a run left out of the join still fails. It began recording after the program was launched and
// stopped before the lesson closed, so its file holds no more than that span; the same 1 s covers the rounding.
// Both bounds stand however slowly a busy machine moves between those events.
const ROUNDING_S = 1;
// Where the sound and the picture of the received video may end apart. A run that "结束" stops ends its two tracks
// up to 0.18 s apart in this window (0.01 to 0.18 s over six lessons measured: the recorder stops its two encoders
// one after the other), and a run a kill cuts within a frame; a join that starts each run's two tracks together
// leaves no more than that, plus a frame (33 ms of picture, 23 ms of sound). A join that lets a run's tracks
// slide apart leaves far more: 1.05 s after one cut run, 0.48 s from the sound the recorder repeats at its stop,
// a whole run's length when a run's picture or sound is lost.
const END_TOLERANCE_S = 0.25;

const lessons = [
  {
    name: 'its second run killed as it began',
    app: useDesktopProgram('qz-desk-cut-runs-early-'),
    leaveSecondRun: () => {},
  },
  {
    name: 'its second run left as 0 bytes',
    app: useDesktopProgram('qz-desk-cut-runs-empty-'),
    leaveSecondRun: (file) => fs.truncateSync(file, 0),
  },
  {
    name: 'its second run from another camera and microphone',
    app: useDesktopProgram('qz-desk-cut-runs-other-'),
    leaveSecondRun: (file, app) => {
      const made = path.join(app.home, 'other-camera.mp4');
      recordElsewhere(made);
      fs.copyFileSync(made, file);
    },
  },
];

/** A recording of OTHER_RUN's format at `file`, made the way the window makes its own. */
function recordElsewhere(file) {
  const { width, height, channels, seconds } = OTHER_RUN;
  execFileSync(
    'gst-launch-1.0',
    [
      '-q',
      ...`videotestsrc num-buffers=${seconds * 30} pattern=ball`.split(' '),
      '!',
      `video/x-raw,width=${width},height=${height},framerate=30/1`,
      ...'! openh264enc ! h264parse ! mux.'.split(' '),
      ...`audiotestsrc num-buffers=${Math.round((seconds * 44100) / 1024)} samplesperbuffer=1024`.split(' '),
      '!',
      `audio/x-raw,rate=44100,channels=${channels}`,
      ...'! voaacenc ! aacparse ! mux.'.split(' '),
      ...`mp4mux name=mux fragment-duration=1000 ! filesink location=${file}`.split(' '),
    ],
    { stdio: 'ignore', timeout: 60_000 },
  );
  const made = probeStreams(file).streams;
  const picture = made.find((s) => s.kind === 'video');
  const sound = made.find((s) => s.kind === 'audio');
  assert.ok(picture && sound, `the other camera's recording is not whole: ${JSON.stringify(made)}`);
  assert.deepEqual([picture.width, picture.height, sound.channels], [width, height, channels]);
}

/** The length of what a run's file holds, as ffprobe reads it: none for an empty file or one of headers only. */
function heldSeconds(file) {
  if (fs.statSync(file).size === 0) return 0;
  const seconds = probeVideo(file).seconds;
  return Number.isFinite(seconds) ? seconds : 0;
}

async function endedLessonOf(app, { name, leaveSecondRun }, st) {
  const { findButton, clickElement, lessonShown, storedSessions, hash, cameraStatusBecomes } = app.page;
  const courseDir = path.join(app.dataDir, 'courses', IN_CLASS);
  const run = (lessonId, n) => path.join(courseDir, n === 1 ? `video-${lessonId}.mp4` : `video-${lessonId}-${n}.mp4`);
  const openLesson = async () => {
    const open = await eventually(
      async () => (await storedSessions()).find((s) => s.courseId === IN_CLASS && s.status !== 'closed'),
      { attempts: 150 },
    );
    assert.ok(open, 'no open lesson');
    return open;
  };
  const resumed = async (lessonId) => {
    await app.launch();
    assert.ok(await lessonShown(), 'the lesson did not open after the restart');
    assert.equal((await openLesson()).id, lessonId, 'the killed lesson was not resumed');
  };
  const crash = async () => {
    for (const pid of app.wd.programPids()) process.kill(Number(pid), 'SIGKILL');
    assert.ok(await eventually(() => app.wd.programPids().length === 0), 'the program still runs');
    app.wd.sessionId = null;
    app.wd.kill();
    app.wd = null;
  };

  // The course is in class again: the lessons before ended with a record.
  await app.cloud.state({ records: [] });
  await app.launch();
  await app.page.signIn(PUPIL.account, PUPIL.password);
  assert.ok(await lessonShown(), 'the lesson did not open');
  await cameraStatusBecomes('录制中');
  const lessonId = (await openLesson()).id;
  await new Promise((r) => setTimeout(r, FIRST_RUN_MS));
  await crash();
  const firstSeconds = heldSeconds(run(lessonId, 1));
  assert.ok(firstSeconds >= 4, `the first run holds ${firstSeconds} s`);
  const firstFormat = probeStreams(run(lessonId, 1)).streams;
  const format = (streams) => [
    streams.find((s) => s.kind === 'video')?.width,
    streams.find((s) => s.kind === 'video')?.height,
    streams.find((s) => s.kind === 'audio')?.channels,
  ];

  await resumed(lessonId);
  const second = run(lessonId, 2);
  const begun = await eventually(() => (fs.existsSync(second) && fs.statSync(second).size > 0) || null, {
    attempts: 600,
    everyMs: 50,
  });
  assert.ok(begun, 'the second run never reached the course folder');
  await crash();
  leaveSecondRun(second, app);
  const secondSeconds = heldSeconds(second);

  const launched = Date.now();
  await resumed(lessonId);
  await cameraStatusBecomes('录制中');
  const recordingSeen = Date.now();
  await new Promise((r) => setTimeout(r, LAST_RUN_MS));
  const endButton = await findButton('结束');
  const endClicked = Date.now();
  await clickElement(endButton);
  await clickElement(await findButton('确认'));
  const leftRuns = firstSeconds + secondSeconds;

  const closed = await eventually(
    async () => {
      const session = (await storedSessions()).find((s) => s.id === lessonId);
      return session?.status === 'closed' && (await hash()) === '#/classroom' ? session : null;
    },
    { attempts: 600 },
  );
  assert.ok(closed, 'the lesson did not close');
  const closedSeen = Date.now();
  const atLeast = leftRuns + (endClicked - recordingSeen) / 1000 - ROUNDING_S;
  const atMost = leftRuns + (closedSeen - launched) / 1000 + ROUNDING_S;
  st.diagnostic(`${name}: runs ${firstSeconds} s + ${secondSeconds} s + the last, ${atLeast} to ${atMost} s in all`);
  const state = await app.cloud.state();
  const record = state.records.find((r) => r.idempotency_key === lessonId);
  assert.ok(record, 'the record was not submitted');
  assert.ok(
    record.video,
    `the stand-in received the record without video; the course folder holds ${fs.readdirSync(courseDir)}`,
  );

  // One video, the one the course folder keeps in the first run's place; the runs are gone.
  assert.deepEqual(
    fs.readdirSync(courseDir).filter((n) => n.startsWith('video-')),
    [`video-${lessonId}.mp4`],
  );
  const onDisk = fs.readFileSync(run(lessonId, 1));
  const received = Buffer.from(
    await (await fetch(`${app.cloud.base}/__control/uploads/${record.video.key}`)).arrayBuffer(),
  );
  assert.ok(received.equals(onDisk), `received ${received.length} bytes, the course folder holds ${onDisk.length}`);
  const receivedFile = path.join(app.home, 'received.mp4');
  fs.writeFileSync(receivedFile, received);

  // As long as the lesson was recorded, in the first run's format, sound and picture ending together.
  const whole = probeVideo(receivedFile);
  const { streams, out } = probeStreams(receivedFile);
  st.diagnostic(`${name}: received ${whole.seconds} s; ${JSON.stringify(streams)}`);
  assert.ok(
    whole.seconds >= atLeast && whole.seconds <= atMost,
    `the video lasts ${whole.seconds} s, the lesson recorded ${atLeast} to ${atMost} s:\n${whole.out}`,
  );
  assert.deepEqual(streams.map((s) => s.kind).toSorted(), ['audio', 'video'], out);
  assert.deepEqual(format(streams), format(firstFormat), out);
  const picture = streams.find((s) => s.kind === 'video');
  const sound = streams.find((s) => s.kind === 'audio');
  assert.ok(
    Math.abs(picture.end - sound.end) <= END_TOLERANCE_S,
    `the picture ends at ${picture.end} s, the sound at ${sound.end} s:\n${out}`,
  );
}

test('a lesson whose crash left a cut run reaches the stand-in as one video of the whole lesson', async (t) => {
  for (const lesson of lessons)
    await t.test(lesson.name, async (st) => {
      try {
        await endedLessonOf(lesson.app, lesson, st);
      } finally {
        await lesson.app.wd?.quit();
        lesson.app.wd = null;
      }
    });
});

// A lesson whose video no join can read, in the real desktop window: beside the run the window records lies a
// second run whose fragments name a track the file does not have (a copy of the window's own run with the
// track ids of its fragment headers changed), as a damaged disk or another program leaves one. "结束" must say
// that the video was not sent and offer the record without it; taken, one record with the lesson's strokes
// reaches the stand-in, and every run is still in the course folder, byte for byte. The same after the class
// window, the window restarted: there the offer was first declined in class, and the lesson recorded on into a
// run of its own. Each lesson runs in a program copy of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { eventually } from './harness.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';

const IN_CLASS = 'course-1001';
const RECORDS = '/api/student/records';
const MIN = 60_000;
// The second lesson's class ends this long after the test begins: time enough to record, end once and decline.
const CLASS_LEFT_MS = 90_000;
const OFFER = '本节录像没有合并成功，视频未上传';
const NO_SUCH_TRACK = 99;

const inClass = useDesktopProgram('qz-desk-unjoinable-in-class-');
const afterClass = useDesktopProgram('qz-desk-unjoinable-after-class-');

/** The boxes of `bytes` from `from` to `to`: [type, body start, end]; a box cut short ends the list. */
function boxes(bytes, from, to) {
  const found = [];
  for (let at = from; at + 8 <= to;) {
    let size = bytes.readUInt32BE(at);
    let header = 8;
    if (size === 1) {
      if (at + 16 > to) break;
      size = Number(bytes.readBigUInt64BE(at + 8));
      header = 16;
    } else if (size === 0) {
      size = to - at;
    }
    if (size < header || at + size > to) break;
    found.push([bytes.toString('latin1', at + 4, at + 8), at + header, at + size]);
    at += size;
  }
  return found;
}

/** A copy of a recorded run whose every fragment names track NO_SUCH_TRACK; answers how many it changed. */
function damagedCopy(from, to) {
  const bytes = fs.readFileSync(from);
  let changed = 0;
  for (const [type, body, end] of boxes(bytes, 0, bytes.length)) {
    if (type !== 'moof') continue;
    for (const [trafType, trafBody, trafEnd] of boxes(bytes, body, end)) {
      if (trafType !== 'traf') continue;
      for (const [box, boxBody] of boxes(bytes, trafBody, trafEnd)) {
        if (box !== 'tfhd') continue;
        // Version and flags, then the track id.
        bytes.writeUInt32BE(NO_SUCH_TRACK, boxBody + 4);
        changed += 1;
      }
    }
  }
  fs.writeFileSync(to, bytes);
  return changed;
}

function lessonOf(app) {
  const { findButton, clickElement, storedSessions } = app.page;
  const courseDir = path.join(app.dataDir, 'courses', IN_CLASS);
  const dialogText = () =>
    app.wd.execute(`return [...document.querySelectorAll('[role="dialog"]')].map((e) => e.textContent).join('|')`);
  const runs = (lessonId) =>
    fs
      .readdirSync(courseDir)
      .filter((n) => n.startsWith(`video-${lessonId}`))
      .sort();
  const bytesOf = (lessonId) => new Map(runs(lessonId).map((n) => [n, fs.readFileSync(path.join(courseDir, n))]));
  return {
    courseDir,
    runs,
    bytesOf,
    dialogText,
    openLesson: async () =>
      eventually(async () => (await storedSessions()).find((s) => s.courseId === IN_CLASS && s.status !== 'closed'), {
        attempts: 150,
      }),
    async recorded(file, bytes = 100_000) {
      const seen = await eventually(() => (fs.existsSync(file) && fs.statSync(file).size > bytes) || null, {
        attempts: 120,
        everyMs: 500,
      });
      assert.ok(seen, `nothing recorded into ${file}; the folder holds ${fs.readdirSync(courseDir)}`);
    },
    async drawStroke() {
      // Clear of the camera overlay in the board's top left corner.
      await app.page.drawOnBoard([
        [300, 160],
        [360, 190],
        [420, 220],
        [480, 250],
      ]);
      const saved = await eventually(
        async () =>
          (await storedSessions()).find((s) => s.courseId === IN_CLASS && s.checkpoint?.strokes?.length === 1) ?? null,
        { attempts: 300 },
      );
      assert.ok(saved, 'the stroke was not saved');
    },
    /**
     * Starts the program, signs in and opens the lesson, draws a stroke, and once the window has recorded a run lays
     * a damaged copy of it beside it as the lesson's second run; answers the lesson's id and its first run.
     */
    async withDamagedSecondRun() {
      await app.launch();
      await app.page.signIn(PUPIL.account, PUPIL.password);
      assert.ok(await app.page.lessonShown(), 'no lesson');
      await app.page.cameraStatusBecomes('录制中');
      const { id } = await this.openLesson();
      await this.drawStroke();
      const first = path.join(courseDir, `video-${id}.mp4`);
      await this.recorded(first);
      assert.ok(damagedCopy(first, path.join(courseDir, `video-${id}-2.mp4`)) > 0, 'no fragment to damage');
      return { id, first };
    },
    /** Presses "结束", confirms it, and waits for the offer of the record without video; answers its text. */
    async endUntilOffer() {
      await clickElement(await findButton('结束'));
      assert.ok(await eventually(async () => /确定结束本节课吗/.test(await dialogText()) || null));
      await clickElement(await findButton('确认'));
      const offered = await eventually(
        async () => {
          const text = await dialogText();
          return text.includes(OFFER) ? text : null;
        },
        { attempts: 600 },
      );
      assert.ok(offered, `no offer of the record without video: ${await dialogText()}`);
      return offered;
    },
    /** Takes the offer; answers the one record the stand-in received, once the lesson is closed. */
    async takeOffer(lessonId) {
      await clickElement(await findButton('确认'));
      const closed = await eventually(
        async () => (await storedSessions()).find((s) => s.id === lessonId && s.status === 'closed') ?? null,
        { attempts: 300 },
      );
      assert.ok(closed, 'the lesson was not closed');
      const posted = (await app.cloud.posts(RECORDS)).map((r) => JSON.parse(r.body));
      assert.equal(posted.length, 1, 'one record, once');
      return posted[0];
    },
  };
}

function assertRecordWithoutVideo(record, lessonId) {
  assert.equal(record.idempotency_key, lessonId);
  assert.equal(record.whiteboard.strokes.length, 1, 'the record lacks the lesson strokes');
  assert.equal(record.video_size, 0);
  assert.equal(record.video_content_type, '');
}

function assertSameRuns(before, after) {
  assert.deepEqual([...after.keys()], [...before.keys()], 'the runs in the course folder changed');
  for (const [name, bytes] of before) assert.ok(after.get(name).equals(bytes), `${name} changed`);
}

test('in class: the video cannot be joined, the record goes without it and every run stays', async () => {
  const app = inClass;
  const lesson = lessonOf(app);
  await app.cloud.reset();
  const { id, first } = await lesson.withDamagedSecondRun();
  const beforeEnd = lesson.bytesOf(id);

  const offered = await lesson.endUntilOffer();
  assert.doesNotMatch(offered, /视频已同步|录像已保存/);
  // The recorder has stopped: what the folder holds now is what must stay. The first run only grew.
  const atOffer = lesson.bytesOf(id);
  assert.deepEqual([...atOffer.keys()], [...beforeEnd.keys()]);
  const firstName = path.basename(first);
  assert.ok(atOffer.get(firstName).subarray(0, beforeEnd.get(firstName).length).equals(beforeEnd.get(firstName)));

  assertRecordWithoutVideo(await lesson.takeOffer(id), id);
  assert.equal((await app.cloud.state()).records.filter((r) => r.course_id === IN_CLASS).length, 1);
  assertSameRuns(atOffer, lesson.bytesOf(id));
});

test('after the class window, the window restarted: the same offer, and every run of the lesson stays', async () => {
  const app = afterClass;
  const lesson = lessonOf(app);
  // The in-class lesson (45 minutes, begun 5 minutes before the anchor) ends CLASS_LEFT_MS from now and stays.
  await app.cloud.reset();
  await app.cloud.state({ courses: { anchor: Date.now() - 40 * MIN + CLASS_LEFT_MS, hold: true } });
  const { id } = await lesson.withDamagedSecondRun();

  // In class the offer is declined: the lesson stays open and records on, into a run of its own.
  await lesson.endUntilOffer();
  await app.page.clickElement(await app.page.findButton('取消'));
  await app.page.cameraStatusBecomes('录制中');
  await lesson.recorded(path.join(lesson.courseDir, `video-${id}-3.mp4`), 0);
  assert.equal((await app.cloud.posts(RECORDS)).length, 0, 'a record went although the offer was declined');

  const chip = () => app.wd.execute(`return document.querySelector('[data-testid="time-chip"]')?.textContent ?? null`);
  const ended = await eventually(async () => (await chip()) === '本节课已结束' || null, {
    attempts: 200,
    everyMs: 1000,
  });
  assert.ok(ended, `the class did not end: ${await chip()}`);
  await app.wd.quit();
  app.wd = null;
  const beforeRestart = lesson.bytesOf(id);
  assert.deepEqual(
    [...beforeRestart.keys()],
    [`video-${id}-2.mp4`, `video-${id}-3.mp4`, `video-${id}.mp4`],
    'the runs of the lesson',
  );

  await app.launch();
  assert.ok(await app.page.lessonShown(), 'the unfinished lesson did not open after the restart');
  assert.equal((await lesson.openLesson()).id, id);
  await lesson.endUntilOffer();
  assertRecordWithoutVideo(await lesson.takeOffer(id), id);
  assertSameRuns(beforeRestart, lesson.bytesOf(id));
});

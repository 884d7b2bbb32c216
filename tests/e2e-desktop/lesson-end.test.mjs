// The board and the end of a lesson in the real desktop window. The pointer draws through WebDriver actions and
// the board is read back from its canvas pixels; strokes come back after a restart; "结束" writes the lesson
// files into the course folder beside the video that WebKit's mock camera recorded into it, submits the record,
// uploads that video byte for byte and leaves for the course list, where the cloud now lists the lesson as
// recorded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { eventually } from './harness.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';

const IN_CLASS = 'course-1001';
// Written at the end in this order; the video is written a second at a time while the lesson records.
const LESSON_FILES = [
  'whiteboard.json',
  'transcription.json',
  'ai_dialog.json',
  'hints.json',
  'summary.json',
  'meta.json',
];
// The lesson's video file: a lesson resumed after a restart records into `video-<id>-2.mp4` beside the first run's
// file, and so on, until the end joins the runs into the first run's file; before the end the last run's file.
function lessonVideo(courseDir, lessonId) {
  const run = (name) => {
    if (name === `video-${lessonId}.mp4`) return 1;
    const m = name.startsWith(`video-${lessonId}-`) && /-(\d+)\.mp4$/.exec(name);
    return m ? Number(m[1]) : 0;
  };
  const names = fs.existsSync(courseDir) ? fs.readdirSync(courseDir).filter((n) => run(n) > 0) : [];
  names.sort((a, b) => run(a) - run(b));
  return names.length ? path.join(courseDir, names.at(-1)) : null;
}
// Two strokes' pointer paths in board coordinates, each drawn in a part of the board of its own, both clear of
// the camera overlay in the top left corner.
const FIRST = [
  [300, 160],
  [360, 190],
  [420, 220],
  [480, 250],
];
const SECOND = [
  [160, 420],
  [230, 430],
  [300, 440],
  [370, 450],
];

const app = useDesktopProgram('qz-desk-lesson-end-');
const { hash, waitForHash, find, findButton, clickElement: click, lessonShown, storedSessions } = app.page;
const signIn = () => app.page.signIn(PUPIL.account, PUPIL.password);

async function sessionsNow() {
  const sessions = await storedSessions();
  assert.ok(Array.isArray(sessions), JSON.stringify(sessions));
  return sessions;
}

/** A real pointer drag with the primary button through the given board points. */
const pointer = (points) => app.page.drawOnBoard(points);

/** The visible canvas's pixels [r, g, b, a] at board coordinates. */
const pixels = (points) =>
  app.wd.execute(
    `const [points] = arguments;
     const canvas = document.querySelector('[data-testid="whiteboard-canvas"]');
     const ratio = canvas.width / canvas.getBoundingClientRect().width;
     const ctx = canvas.getContext('2d');
     return points.map(([x, y]) => Array.from(ctx.getImageData(Math.floor(x * ratio), Math.floor(y * ratio), 1, 1).data));`,
    [points],
  );

// The pen's first colour, #F57C00, drawn opaque along the pointer path.
const isInk = ([r, g, b, a]) => a > 200 && r > 200 && g > 80 && g < 170 && b < 70;

async function inkAt(points) {
  return (await pixels(points)).map(isInk);
}

async function expectInk(points, expected, what) {
  const seen = await eventually(async () => {
    const ink = await inkAt(points);
    return ink.every((v) => v === expected) ? ink : null;
  });
  assert.ok(seen, `${what}: pixels ${JSON.stringify(await pixels(points))}`);
}

async function savedStrokes(sessionId, count) {
  const session = await eventually(
    async () => {
      const found = (await sessionsNow()).find((s) => s.id === sessionId);
      return found && found.checkpoint.strokes.length === count ? found : null;
    },
    { attempts: 150 },
  );
  const held = (await sessionsNow()).map((s) => `${s.id} ${s.status} ${s.checkpoint.strokes.length}`);
  assert.ok(session, `the lesson database never held ${count} stroke(s) in ${sessionId}: ${held.join('; ')}`);
  return session;
}

/** Watches the veil's status texts and the page's navigations, with times, for the end of a lesson. */
const watchEnding = () =>
  app.wd.execute(`window.__endLog = [];
    const log = (kind, text) => window.__endLog.push({ kind, text, at: Date.now() });
    let last = null;
    window.__endWatch?.disconnect();
    window.__endWatch = new MutationObserver(() => {
      const veil = document.querySelector('[data-testid="lesson-ending-veil"]');
      const text = veil ? veil.textContent : null;
      if (text !== last) { last = text; if (text !== null) log('status', text); }
      const button = document.querySelector('[data-testid="end-lesson"]');
      if (button && button.textContent === '提交中…' && button.disabled && !window.__endLog.some((e) => e.kind === 'busy'))
        log('busy', button.textContent);
    });
    window.__endWatch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    if (!window.__endHistoryWatched) {
      window.__endHistoryWatched = true;
      for (const name of ['pushState', 'replaceState']) {
        const original = history[name];
        history[name] = function (state, title, url) {
          window.__endLog.push({ kind: name, text: String(url), at: Date.now() });
          return original.apply(this, arguments);
        };
      }
    }`);

const endLog = () => app.wd.execute('return window.__endLog');

// On loopback the confirmation can answer before the page paints "正在确认上传…"; held back a little, each status
// text stays on screen long enough to be seen.
const holdBackUploadConfirmation = () => app.cloud.fault({ path: '/api/student/upload/complete', delayMs: 400 });

/**
 * Offers the board a short stroke every 50 ms, straight at its canvas (the veil of an ending lesson would catch a
 * real pointer), and tells whether it took one: the pixels along each offered stroke are compared, at the next
 * offer, with what they were before it. `window.__presses` counts the comparisons and keeps any error of the timer,
 * which would otherwise go unseen. With `untilInk` (the live lesson) it stops at the first stroke the board took,
 * so the board gains that one stroke only. Without it (from the confirmation on) it runs until the page has left
 * the lesson, and watches the veil: the lesson must stay ended, and take no stroke, until then.
 */
const offerStrokes = ({ untilInk }) =>
  app.wd.execute(
    `const [untilInk] = arguments;
    const canvas = document.querySelector('[data-testid="whiteboard-canvas"]');
    const box = canvas.getBoundingClientRect();
    const ratio = canvas.width / box.width;
    const ctx = canvas.getContext('2d');
    const along = (y) => [520, 540, 560].map((x) =>
      Array.from(ctx.getImageData(Math.floor(x * ratio), Math.floor(y * ratio), 1, 1).data).join(','));
    const log = (window.__endLog ??= []);
    const presses = (window.__presses = { compared: 0, inked: 0, errors: [] });
    let n = 0;
    let left = false;
    let offered = null;
    if (!untilInk) log.push({ kind: 'pressing', text: '', at: Date.now() });
    clearInterval(window.__endPresses);
    const stop = () => clearInterval(window.__endPresses);
    window.__endPresses = setInterval(() => {
      try {
        if (!untilInk && log.some((e) => e.text === '#/courses')) left = true;
        if (left || !canvas.isConnected) return stop();
        if (!untilInk && !document.querySelector('[data-testid="lesson-ending-veil"]'))
          log.push({ kind: 'veil-gone', text: '', at: Date.now() });
        if (offered) {
          presses.compared += 1;
          if (along(offered.y).join('|') !== offered.before.join('|')) {
            presses.inked += 1;
            log.push({ kind: 'ink', text: String(offered.y), at: Date.now() });
            if (untilInk) return stop();
          }
        }
        const y = 560 + (n++ % 40) * 3;
        offered = { y, before: along(y) };
        for (const [type, x] of [['pointerdown', 500], ['pointermove', 540], ['pointermove', 580], ['pointerup', 580]])
          canvas.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: box.left + x,
            clientY: box.top + y, button: 0, buttons: type === 'pointerup' ? 0 : 1, pointerId: 7, isPrimary: true }));
      } catch (err) {
        presses.errors.push(String(err?.stack ?? err));
        stop();
      }
    }, 50);`,
    [untilInk],
  );

const presses = () => app.wd.execute('return window.__presses ?? null');

const requests = () => app.cloud.requests();

async function confirmEnd() {
  await click(await findButton('结束'));
  const message = await eventually(() =>
    app.wd.execute(
      `return [...document.querySelectorAll('[role="dialog"], .fixed')].map((e) => e.textContent).join('|')`,
    ),
  );
  assert.match(message, /确定结束本节课吗？将停止互动与录制，并保存课程记录。/);
  await click(await findButton('确认'));
}

/**
 * After the end: the page is back on "#/classroom", where the cloud now lists the course with its record, so no
 * course is in class: the page waits for the next one and starts no new session; the ended session is closed.
 */
async function endedLessonAfter(endedId) {
  const ended = await eventually(
    async () => {
      if ((await hash()) !== '#/classroom') return null;
      const waiting = await app.wd.execute(
        `return document.querySelector('[data-testid="classroom-waiting"]') !== null && !document.querySelector('[data-testid="lesson-ending-veil"]')`,
      );
      return waiting ? sessionsNow() : null;
    },
    { attempts: 200 },
  );
  const seen = await app.wd.execute(`return [location.hash, document.body.textContent.slice(0, 200)]`);
  assert.ok(ended, `the page did not wait for the next lesson after the end: ${JSON.stringify(seen)}`);
  assert.equal(ended.find((s) => s.id === endedId).status, 'closed');
  assert.deepEqual(
    ended.filter((s) => s.status !== 'closed').map((s) => s.id),
    [],
  );
}

/** The stand-in forgets the records, and the course list's road back to "/classroom" opens a fresh lesson. */
async function freshLessonOnceRecordsForgotten() {
  await app.cloud.state({ records: [] });
  await app.wd.execute(`location.hash = '#/courses'`);
  const fresh = await eventually(
    async () => {
      if ((await hash()) !== '#/classroom') return null;
      if (!(await app.wd.execute(`return document.querySelector('[data-testid="end-lesson"]') !== null`))) return null;
      return (await sessionsNow()).find((s) => s.status !== 'closed') ?? null;
    },
    { attempts: 200 },
  );
  assert.ok(fresh, 'no fresh lesson once the records were forgotten');
  return fresh;
}

const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

test('the board in the real window, its strokes across a restart, and the end of the lesson', async (t) => {
  let lessonId;
  let firstEnd = null;

  await t.test('the pointer draws on the board; undo and redo change its pixels', async () => {
    await app.launch();
    await signIn();
    await waitForHash('#/classroom');
    assert.ok(await lessonShown(), 'the lesson did not open');
    await find('[data-testid="whiteboard-canvas"]');
    assert.deepEqual(await inkAt(FIRST), [false, false, false, false], 'the board is not blank at first');

    await pointer(FIRST);
    await expectInk(FIRST, true, 'the drawn stroke is not on the canvas');
    const [session] = await sessionsNow();
    lessonId = session.id;
    const saved = await savedStrokes(lessonId, 1);
    assert.equal(saved.checkpoint.strokes[0].tool, 'pen');
    assert.equal(saved.checkpoint.strokes[0].color, '#F57C00');
    assert.equal(saved.checkpoint.strokes[0].page_key, 'whiteboard:blank');

    await click(await find('button[title="撤销"]'));
    await expectInk(FIRST, false, 'undo left the stroke on the canvas');
    await click(await find('button[title="重做"]'));
    await expectInk(FIRST, true, 'redo did not bring the stroke back');
    await savedStrokes(lessonId, 1);
  });

  await t.test('after a restart the course route resumes the strokes; a background is a page of its own', async () => {
    assert.ok(lessonId, 'no lesson to resume');
    await app.wd.quit();
    app.wd = null;
    // "/classroom" would begin a new lesson; its course list is held back while the course's own route is taken.
    await app.cloud.fault({ path: '/api/student/today-courses', delayMs: 6000 });
    await app.launch();
    await waitForHash('#/classroom');
    // A picture background, as an imported image would leave it in the checkpoint.
    const planted = await app.wd.executeAsync(
      `const [id, done] = arguments;
       const picture = document.createElement('canvas');
       picture.width = 8; picture.height = 8;
       const pc = picture.getContext('2d');
       pc.fillStyle = '#2563EB'; pc.fillRect(0, 0, 8, 8);
       const dataUrl = picture.toDataURL('image/png');
       const open = indexedDB.open('qz-student-pwa-classroom', 2);
       open.onerror = () => done('open failed');
       open.onsuccess = () => {
         const db = open.result;
         const tx = db.transaction('sessions', 'readwrite');
         const store = tx.objectStore('sessions');
         const get = store.get(id);
         get.onsuccess = () => {
           const session = get.result;
           session.checkpoint.assets.push({ id: 'image-blue', kind: 'background', name: 'blue.png',
             mime_type: 'image/png', data_url: dataUrl, size: dataUrl.length, active: true });
           store.put(session);
         };
         tx.oncomplete = () => { db.close(); done('planted'); };
         tx.onerror = () => done('write failed');
       };`,
      [lessonId],
    );
    assert.equal(planted, 'planted');
    await app.wd.execute(`location.hash = '#/classroom/${IN_CLASS}'`);
    assert.ok(await lessonShown(), 'the lesson did not open on its own route');
    await find('[data-testid="whiteboard-canvas"]');

    // The background's page shows: the first stroke belongs to the blank page and stays hidden.
    await expectInk(FIRST, false, 'a stroke of the blank page shows on the background page');
    await pointer(SECOND);
    await expectInk(SECOND, true, 'the stroke on the background page is not on the canvas');
    const onBoth = await savedStrokes(lessonId, 2);
    assert.deepEqual(
      onBoth.checkpoint.strokes.map((s) => [s.page_key, s.source_name ?? null]),
      [
        ['whiteboard:blank', null],
        ['image-blue', 'blue.png'],
      ],
    );

    // Clearing the background goes back to the blank page: its stroke shows again, the other one hides.
    // The menu opens on the board's context menu event. (A right button pressed through the driver is never
    // released in this web view, which would turn every later press into a chord.)
    await app.wd.execute(`const canvas = document.querySelector('[data-testid="whiteboard-canvas"]');
      const box = canvas.getBoundingClientRect();
      canvas.dispatchEvent(new MouseEvent('contextmenu', {
        bubbles: true, cancelable: true, button: 2, clientX: box.left + 600, clientY: box.top + 300 }));`);
    await click(await findButton('清空背景'));
    await app.wd.session('POST', '/alert/accept', {});
    await expectInk(FIRST, true, 'the blank page did not show its stroke again');
    await expectInk(SECOND, false, 'the background page stroke shows on the blank page');

    // Undo acts on the current page only: it takes the blank page's stroke, not the later one of the other page.
    await click(await find('button[title="撤销"]'));
    await expectInk(FIRST, false, 'undo did not take the blank page stroke');
    const afterUndo = await savedStrokes(lessonId, 1);
    assert.equal(afterUndo.checkpoint.strokes[0].page_key, 'image-blue');
    await click(await find('button[title="重做"]'));
    await expectInk(FIRST, true, 'redo did not bring the blank page stroke back');
    await savedStrokes(lessonId, 2);
  });

  await t.test(
    '"结束" writes the seven lesson files into the course folder and leaves for the course list, where the lesson is now recorded',
    async () => {
      assert.ok(lessonId, 'no lesson to end');
      const courseDir = path.join(app.dataDir, 'courses', IN_CLASS);
      // The stroke detector first shows that it sees a stroke the live board takes; that stroke is then undone.
      await offerStrokes({ untilInk: true });
      const control = await eventually(async () => {
        const seen = await presses();
        return seen && (seen.inked > 0 || seen.errors.length) ? seen : null;
      });
      assert.ok(control, `the live board took no offered stroke: ${JSON.stringify(await presses())}`);
      assert.deepEqual(control.errors, [], 'the stroke detector failed on the live board');
      assert.equal(control.inked, 1);
      await savedStrokes(lessonId, 3);
      await click(await find('button[title="撤销"]'));
      await savedStrokes(lessonId, 2);

      await holdBackUploadConfirmation();
      await watchEnding();
      await confirmEnd();
      await offerStrokes({ untilInk: false });
      await endedLessonAfter(lessonId);
      // The board took no stroke after the confirmation (its canvas never changed under an offered stroke, and
      // the detector compared at least once without failing), and the lesson stayed ended until the page left it.
      const pressLog = await endLog();
      assert.ok(
        pressLog.some((e) => e.kind === 'pressing'),
        'the board was never pressed during the end',
      );
      const during = await presses();
      assert.deepEqual(during.errors, [], 'the stroke detector failed during the end');
      assert.ok(during.compared > 0, 'the stroke detector never compared an offered stroke during the end');
      assert.deepEqual(
        pressLog.filter((e) => e.kind === 'ink').map((e) => e.text),
        [],
        'the ending board drew an offered stroke',
      );
      const ended = (await sessionsNow()).find((s) => s.id === lessonId);
      assert.equal(ended.checkpoint.strokes.length, 2, 'the ended lesson does not hold its two strokes');
      assert.deepEqual(
        pressLog.filter((e) => e.kind === 'veil-gone'),
        [],
        'the veil dropped before the page left the lesson',
      );

      // The files, with the lesson's contents.
      for (const name of LESSON_FILES) assert.ok(fs.existsSync(path.join(courseDir, name)), `no ${name}`);
      const mtimes = LESSON_FILES.map((name) => fs.statSync(path.join(courseDir, name)).mtimeMs);
      assert.deepEqual(
        [...mtimes].sort((a, b) => a - b),
        mtimes,
        'the files were not written in their order',
      );
      const whiteboardText = fs.readFileSync(path.join(courseDir, 'whiteboard.json'), 'utf8');
      assert.ok(whiteboardText.startsWith('{\n  "course_id": '), 'whiteboard.json is not indented by 2 spaces');
      const whiteboard = JSON.parse(whiteboardText);
      assert.deepEqual(Object.keys(whiteboard), ['course_id', 'started_at', 'strokes', 'assets']);
      assert.equal(whiteboard.course_id, IN_CLASS);
      assert.equal(whiteboard.started_at, ended.checkpoint.startedAt);
      assert.deepEqual(whiteboard.strokes, ended.checkpoint.strokes);
      assert.deepEqual(whiteboard.assets, []);
      assert.deepEqual(readJson(path.join(courseDir, 'transcription.json')), { course_id: IN_CLASS, items: [] });
      assert.deepEqual(readJson(path.join(courseDir, 'ai_dialog.json')), {
        course_id: IN_CLASS,
        persona: '小澄',
        items: [],
      });
      const hints = readJson(path.join(courseDir, 'hints.json'));
      assert.deepEqual(hints, { course_id: IN_CLASS, items: ended.checkpoint.hints });
      const videoFile = lessonVideo(courseDir, lessonId);
      assert.ok(videoFile, 'no video of the lesson in the course folder');
      const video = fs.readFileSync(videoFile);
      assert.equal(video.subarray(4, 8).toString('latin1'), 'ftyp', 'the lesson video is not an MP4 file');
      // Its runs (the lesson was restarted) are joined into one file in the video's place among the files.
      assert.equal(path.basename(videoFile), `video-${lessonId}.mp4`);
      assert.ok(fs.statSync(videoFile).mtimeMs <= mtimes[4], 'the video was written after summary.json');
      const summary = readJson(path.join(courseDir, 'summary.json'));
      assert.equal(summary.course_id, IN_CLASS);
      assert.equal(summary.chapter, '分数的初步认识');
      assert.equal(summary.writing_strokes, 2);
      assert.equal(summary.ai_turns, 0);
      assert.equal(summary.started_at, ended.checkpoint.startedAt);
      assert.ok(summary.duration_sec >= 5 * 60, `duration ${summary.duration_sec}`);
      const meta = readJson(path.join(courseDir, 'meta.json'));
      assert.deepEqual(Object.keys(meta), [
        'course_id',
        'subject',
        'chapter',
        'started_at',
        'ended_at',
        'duration_minutes',
        'persona',
        'record_enabled',
        'has_video',
      ]);
      assert.deepEqual(
        { ...meta, ended_at: undefined },
        {
          course_id: IN_CLASS,
          subject: '数学',
          chapter: '分数的初步认识',
          started_at: ended.checkpoint.startedAt,
          ended_at: undefined,
          duration_minutes: 45,
          persona: '小澄',
          record_enabled: true,
          has_video: true,
        },
      );

      const log = await endLog();
      const navigations = log.filter((e) => e.kind !== 'status' && e.kind !== 'busy').map((e) => e.text);
      assert.deepEqual(navigations.slice(-2), ['#/courses', '#/classroom']);
      assert.ok(
        log.some((e) => e.kind === 'busy'),
        'the end button did not say "提交中…" while disabled',
      );

      firstEnd = { log, summary, whiteboard, video };
    },
  );

  await t.test('the record and the video reach the stand-in, with the status texts in their order', async () => {
    assert.ok(firstEnd, 'the lesson did not end');
    const { log, summary, whiteboard, video } = firstEnd;
    const statuses = log.filter((e) => e.kind === 'status').map((e) => e.text);
    // "视频已同步" is followed by the closing text in the same turn of the page, so it is never painted.
    assert.deepEqual(
      statuses.filter((s) => s !== '正在保存课程数据到本地…'),
      ['正在合并本节录像…', '正在提交课程记录…', '正在上传视频…', '正在确认上传…', '课程已结束，课堂记录已保存'],
    );
    const endedText = log.find((e) => e.text === '课程已结束，课堂记录已保存');
    const left = log.find((e) => e.text === '#/courses');
    assert.ok(left.at - endedText.at >= 1150, `left ${left.at - endedText.at} ms after the closing text`);

    const seen = await requests();
    const submitted = seen.filter((r) => r.method === 'POST' && r.path === '/api/student/records');
    assert.equal(submitted.length, 1);
    // The cloud holds the submitted record: no draft of the ended lesson follows it.
    const ended = (await sessionsNow()).find((s) => s.id === lessonId);
    assert.ok(ended.serverRecordId, 'the ended lesson never had a cloud draft');
    const draftPath = `/api/student/records/${ended.serverRecordId}/draft`;
    const recordAt = seen.indexOf(submitted[0]);
    assert.ok(
      seen.slice(0, recordAt).some((r) => r.method === 'PUT' && r.path === draftPath),
      'no draft before the record',
    );
    assert.deepEqual(
      seen.slice(recordAt).filter((r) => r.path === draftPath),
      [],
      'a draft was sent after the record',
    );
    const payload = JSON.parse(submitted[0].body);
    assert.equal(payload.course_id, IN_CLASS);
    assert.equal(payload.idempotency_key, lessonId);
    assert.equal(payload.video_size, video.length);
    assert.equal(payload.video_content_type, 'video/mp4');
    assert.equal(payload.video_duration, payload.duration_sec);
    assert.deepEqual(payload.summary_report, summary);
    assert.deepEqual(payload.whiteboard, whiteboard);
    const uploads = seen.filter((r) => r.method === 'PUT' && r.path.startsWith('/upload/videos/'));
    assert.equal(uploads.length, 1);
    assert.equal(uploads[0].headers['content-type'], 'video/mp4');
    assert.equal(uploads[0].headers.authorization, undefined);
    const completes = seen.filter((r) => r.method === 'POST' && r.path === '/api/student/upload/complete');
    assert.equal(completes.length, 1);
    assert.equal(JSON.parse(completes[0].body).size, video.length);
    const state = await app.cloud.state();
    const record = state.records.find((r) => r.idempotency_key === lessonId);
    const key = uploads[0].path.slice('/upload/videos/'.length);
    assert.deepEqual(record.video, { key, size: video.length, content_type: 'video/mp4' });
    const received = await fetch(`${app.cloud.base}/__control/uploads/${key}`);
    assert.ok(Buffer.from(await received.arrayBuffer()).equals(video), 'the upload is not the course folder video');
  });

  await t.test(
    'an upload refused three times is retried after pauses; the record stays, the lesson closes',
    async () => {
      const fresh = await freshLessonOnceRecordsForgotten();
      await pointer(FIRST);
      await expectInk(FIRST, true, 'the stroke of the next lesson is not on the canvas');
      await savedStrokes(fresh.id, 1);
      // The fresh lesson's recording has reached its file in the course folder.
      const courseDir = path.join(app.dataDir, 'courses', IN_CLASS);
      assert.ok(
        await eventually(
          () => {
            const file = lessonVideo(courseDir, fresh.id);
            return file && fs.statSync(file).size > 0;
          },
          { attempts: 200 },
        ),
        'the fresh lesson recorded nothing',
      );
      await app.cloud.state({ uploadFailures: 3 });
      await holdBackUploadConfirmation();
      await watchEnding();
      await confirmEnd();
      await endedLessonAfter(fresh.id);

      const log = await endLog();
      const statuses = log.filter((e) => e.kind === 'status' && e.text !== '正在保存课程数据到本地…');
      assert.deepEqual(
        statuses.map((e) => e.text),
        [
          '正在合并本节录像…',
          '正在提交课程记录…',
          '正在上传视频…',
          '上传失败，第 2 次重试…',
          '上传失败，第 3 次重试…',
          '课程已结束，课堂记录已保存',
        ],
      );
      const gap = statuses[4].at - statuses[3].at;
      assert.ok(gap >= 1900, `the second retry came ${gap} ms after the first`);
      const seen = await requests();
      const payload = JSON.parse(
        seen.filter((r) => r.method === 'POST' && r.path === '/api/student/records').at(-1).body,
      );
      assert.equal(payload.idempotency_key, fresh.id);
      const state = await app.cloud.state();
      const record = state.records.find((r) => r.idempotency_key === fresh.id);
      assert.ok(record, 'the record was not submitted');
      assert.equal(record.video, null);
      const key = Object.values(state.uploads).find((u) => u.record_id === record.record_id).key;
      assert.equal(seen.filter((r) => r.method === 'PUT' && r.path === `/upload/videos/${key}`).length, 3);
      assert.equal(seen.filter((r) => r.path === '/api/student/upload/complete').length, 1);
    },
  );
});

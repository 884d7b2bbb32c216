// The pupil never loses a lesson to the program or its page dying. A lesson with ink and a voice turn, the
// program killed with SIGKILL and started again the way a user starts it (no route typed): the same lesson
// comes back under its own route, with its strokes on the board, its clock and its dialogue, and the cloud
// holds one draft of it. The page's web process killed in the middle of the lesson: the window loads the page
// again by itself and the pupil is back in the same lesson.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { eventually } from './harness.mjs';
import { ELEMENT } from './page.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';

const IN_CLASS = 'course-1001';
const ASR = '/api/student/asr/transcribe';
// No sound card here: every real audio sink is ranked out, so GStreamer's fake sink plays the answer.
const NO_AUDIO_SINK = {
  GST_PLUGIN_FEATURE_RANK: 'pulsesink:NONE,jackaudiosink:NONE,oss4sink:NONE,openalsink:NONE,osssink:NONE,alsasink:NONE',
};
// Clear of the camera overlay in the board's top left corner.
const STROKE = [
  [300, 160],
  [360, 190],
  [420, 220],
  [480, 250],
];

// Started as a user starts it: the program's own first page, no route given.
const app = useDesktopProgram('qz-desk-resume-', { env: NO_AUDIO_SINK });
const { page } = app;
const { hash, find, lessonShown, storedSessions } = page;
const requests = () => app.cloud.requests();

async function openSessions() {
  const sessions = await storedSessions();
  assert.ok(Array.isArray(sessions), JSON.stringify(sessions));
  return sessions.filter((s) => s.status !== 'closed');
}

async function pointerActions(actions) {
  await app.wd.session('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
  });
  await app.wd.session('DELETE', '/actions');
}

async function drawStroke(points) {
  const box = await app.wd.execute(
    `const box = document.querySelector('[data-testid="whiteboard-canvas"]').getBoundingClientRect();
     return { left: box.left, top: box.top };`,
  );
  const at = ([x, y]) => ({ type: 'pointerMove', origin: 'viewport', x: box.left + x, y: box.top + y });
  await pointerActions([
    { ...at(points[0]), duration: 0 },
    { type: 'pointerDown', button: 0 },
    ...points.slice(1).map((p) => ({ ...at(p), duration: 40 })),
    { type: 'pointerUp', button: 0 },
  ]);
}

// The pen's first colour, #F57C00, on the visible canvas at the stroke's points.
const inkOnBoard = (points) =>
  app.wd.execute(
    `const [points] = arguments;
     const canvas = document.querySelector('[data-testid="whiteboard-canvas"]');
     if (!canvas) return false;
     const ratio = canvas.width / canvas.getBoundingClientRect().width;
     const ctx = canvas.getContext('2d');
     return points.every(([x, y]) => {
       const [r, g, b, a] = ctx.getImageData(Math.floor(x * ratio), Math.floor(y * ratio), 1, 1).data;
       return a > 200 && r > 200 && g > 80 && g < 170 && b < 70;
     });`,
    [points],
  );

/** One question by voice; WebKit's recorder now and then gives a recording without audio, then ask again. */
async function askOneQuestion() {
  for (let attempt = 0; attempt < 3; attempt++) {
    const asked = (await requests()).filter((r) => r.path === ASR).length;
    const button = await find('[data-testid="talk-button"]');
    await pointerActions([
      { type: 'pointerMove', origin: { [ELEMENT]: button }, x: 0, y: 0 },
      { type: 'pointerDown', button: 0 },
      { type: 'pause', duration: 1000 },
      { type: 'pointerUp', button: 0 },
    ]);
    const outcome = await eventually(async () => {
      if ((await requests()).filter((r) => r.path === ASR).length > asked) return 'sent';
      const text = await app.wd.execute('return document.body.textContent');
      return text.includes('语音处理失败，请重新录制。') ? 'again' : null;
    });
    if (outcome === 'sent') return;
    await new Promise((r) => setTimeout(r, 3500));
  }
  assert.fail('three recordings in a row came out empty');
}

/** The lesson's one open session once a save holds `check`. */
async function savedWhen(check, what) {
  const found = await eventually(
    async () => {
      const sessions = await openSessions();
      return sessions.length === 1 && check(sessions[0]) ? sessions[0] : null;
    },
    { attempts: 200 },
  );
  assert.ok(found, `${what}: ${JSON.stringify((await openSessions()).map((s) => s.checkpoint))}`);
  return found;
}

const cloudDrafts = async () => Object.values((await app.cloud.state()).drafts.byId);

// The program's web process: the WebKitWebProcess child of the program.
function webProcessOf(driver) {
  for (const pid of driver.programPids()) {
    try {
      const children = execFileSync('pgrep', ['-P', pid, '-f', 'WebKitWebProcess'], { encoding: 'utf8' });
      const found = children.split('\n').filter(Boolean);
      if (found.length) return Number(found[0]);
    } catch {
      // no such child
    }
  }
  return null;
}

test('a lesson with ink and a voice turn comes back after the program or its page dies', async (t) => {
  let left;

  await t.test('a lesson in class: a stroke and a voice turn, saved and synchronised', async () => {
    await app.launch();
    await page.signIn(PUPIL.account, PUPIL.password);
    assert.ok(await lessonShown(), 'the lesson did not open');
    // A first lesson of this profile: nothing to resume, so it starts on "/classroom" itself.
    assert.equal(await hash(), '#/classroom');
    await drawStroke(STROKE);
    await askOneQuestion();
    left = await savedWhen(
      (s) => s.checkpoint.strokes.length === 1 && s.checkpoint.aiItems.some((i) => i.role === 'assistant'),
      'the stroke and the answer were not saved',
    );
    assert.equal(left.courseId, IN_CLASS);
    assert.ok(left.checkpoint.transcript.length >= 2, 'the transcript lacks the turn');
    const synced = await eventually(async () => {
      const log = await requests();
      return log.some((r) => r.method === 'PUT' && r.path.endsWith('/draft') && r.body.includes('"role":"assistant"'));
    });
    assert.ok(synced, 'no draft with the answer reached the stand-in');
  });

  await t.test('killed with SIGKILL and started again, the program shows the same lesson', async () => {
    assert.ok(left, 'no lesson to resume');
    left = (await openSessions())[0];
    for (const pid of app.wd.programPids()) process.kill(Number(pid), 'SIGKILL');
    const killedAt = Date.now();
    assert.ok(await eventually(() => app.wd.programPids().length === 0), 'the program still runs');
    app.wd.sessionId = null;
    app.wd.kill();
    app.wd = null;
    // Long enough to tell a resumed clock from one that counted the time the program was down.
    await new Promise((r) => setTimeout(r, 5000));

    await app.launch();
    assert.equal(
      await eventually(async () => ((await hash()) === `#/classroom/${IN_CLASS}` ? 'resumed' : null), {
        attempts: 150,
      }),
      'resumed',
      `the page stayed on ${await hash()}`,
    );
    assert.ok(await lessonShown(), 'the lesson did not show');
    assert.ok(await eventually(() => inkOnBoard(STROKE)), 'the stroke is not on the board');

    // The page's own next save: the same session, its lists as they were, its clock going on from where it was.
    const resumed = await savedWhen((s) => s.updatedAt > left.updatedAt, 'the resumed lesson was never saved');
    const resumedAt = Date.now();
    assert.equal(resumed.id, left.id);
    assert.deepEqual(resumed.checkpoint.strokes, left.checkpoint.strokes);
    assert.deepEqual(resumed.checkpoint.aiItems, left.checkpoint.aiItems);
    assert.deepEqual(resumed.checkpoint.transcript, left.checkpoint.transcript);
    assert.equal(resumed.checkpoint.startedAt, left.checkpoint.startedAt);
    assert.ok(resumed.checkpoint.elapsedMs >= left.checkpoint.elapsedMs);
    assert.ok(
      resumed.checkpoint.elapsedMs - left.checkpoint.elapsedMs < resumedAt - killedAt - 4000,
      `the clock counted the time the program was down: ${left.checkpoint.elapsedMs} -> ${resumed.checkpoint.elapsedMs}`,
    );
    assert.equal((await storedSessions()).length, 1);

    // One cloud draft, under the session's key, which the resumed lesson goes on replacing.
    const before = (await cloudDrafts()).find((d) => d.idempotency_key === left.id)?.revision ?? 0;
    const drafts = await eventually(async () => {
      const all = await cloudDrafts();
      return all.length === 1 && all[0].revision > before ? all : null;
    });
    assert.ok(drafts, `cloud drafts: ${JSON.stringify(await cloudDrafts())}`);
    assert.equal(drafts[0].idempotency_key, left.id);
  });

  await t.test('the web process killed mid-lesson: the window comes back to the same lesson by itself', async () => {
    const webProcess = webProcessOf(app.wd);
    assert.ok(webProcess, 'no web process of the program');
    const before = (await openSessions())[0];
    const [draft] = await cloudDrafts();
    process.kill(webProcess, 'SIGKILL');
    const killedAt = Date.now();

    // WebDriver's session dies with the page's process, so the page is watched from the cloud's side: the
    // reloaded page resumes the lesson, whose first save synchronises it at once to the same draft.
    const resync = await eventually(
      async () =>
        (await requests()).find(
          (r) => r.at > killedAt && r.method === 'PUT' && r.path === `/api/student/records/${draft.record_id}/draft`,
        ),
      { attempts: 150 },
    );
    assert.ok(resync, `the lesson was not back within 15 s:\n${app.wd.proc.output.slice(-1000)}`);
    const seconds = (resync.at - killedAt) / 1000;
    assert.ok(seconds < 10, `the lesson took ${seconds} s to come back`);
    const body = JSON.parse(resync.body);
    assert.deepEqual(body.whiteboard.strokes, before.checkpoint.strokes);
    assert.deepEqual(body.ai_transcript.items, before.checkpoint.aiItems);
    assert.equal(body.started_at, before.checkpoint.startedAt);
    assert.ok(body.duration_sec >= Math.floor(before.checkpoint.elapsedMs / 1000));
    const created = (await requests()).filter((r) => r.at > killedAt && r.path === '/api/student/records/drafts');
    assert.ok(
      created.every((r) => JSON.parse(r.body).idempotency_key === before.id),
      'a draft of another session',
    );
    assert.equal((await cloudDrafts()).length, 1);
    // A new web process serves the page; the program itself ran on.
    const another = webProcessOf(app.wd);
    assert.ok(another && another !== webProcess, 'no new web process');
    app.wd.sessionId = null;
  });
});

// A lesson in the desktop window survives the program being killed: the lesson's local session lives in the
// web view's database, and the course's own route resumes it after a restart on the same profile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually } from './harness.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';

const IN_CLASS = 'course-1001';
const PLANTED = { t: 1000, text: '分数是什么？', speaker: 'student' };

const app = useDesktopProgram('qz-desk-classroom-');
const { waitForHash, lessonShown, storedSessions } = app.page;
const signIn = () => app.page.signIn(PUPIL.account, PUPIL.password);

async function onlySession() {
  const sessions = await storedSessions();
  assert.ok(Array.isArray(sessions), JSON.stringify(sessions));
  assert.equal(sessions.length, 1, `sessions: ${sessions.map((s) => s.id).join(', ')}`);
  return sessions[0];
}

// A pen stroke across the board, as the pointer would send it.
const drawStroke = () =>
  app.wd.execute(`const canvas = document.querySelector('[data-testid="whiteboard-canvas"]');
    const box = canvas.getBoundingClientRect();
    const send = (type, i) => canvas.dispatchEvent(new PointerEvent(type, {
      bubbles: true, pointerId: 1, button: 0, clientX: box.left + 200 + i * 12, clientY: box.top + 200 + i * 8,
    }));
    send('pointerdown', 0);
    for (let i = 1; i <= 5; i++) send('pointermove', i);
    send('pointerup', 5);`);

async function draftPuts() {
  const log = await app.cloud.requests();
  return log.filter((r) => r.method === 'PUT' && /^\/api\/student\/records\/[^/]+\/draft$/.test(r.path));
}

test("open the in-class lesson, wait for a draft at the stand-in, SIGKILL the program, start it again with the same home, open '#/classroom/<id>': elapsed time and lists resume", async (t) => {
  let left;
  let killedAt = 0;

  await t.test('the in-class lesson opens on "#/classroom" with a new local session holding the stroke', async () => {
    await app.launch();
    await signIn();
    await waitForHash('#/classroom');
    assert.ok(await lessonShown(), 'the lesson did not open');
    await drawStroke();
    left = await eventually(async () => {
      const sessions = await storedSessions();
      const session = Array.isArray(sessions) ? sessions[0] : null;
      return session?.checkpoint.strokes.length === 1 ? session : null;
    });
    assert.ok(left, 'the stroke was not saved in the lesson database');
    assert.equal(left.courseId, IN_CLASS);
  });

  await t.test('a draft of the lesson reaches the stand-in', async () => {
    const put = await eventually(async () => (await draftPuts()).find((r) => r.body.includes('"strokes":[{')), {
      attempts: 100,
    });
    assert.ok(put, 'no draft with the stroke reached the stand-in');
    const created = (await app.cloud.requests()).find(
      (r) => r.method === 'POST' && r.path === '/api/student/records/drafts',
    );
    assert.equal(JSON.parse(created.body).idempotency_key, left.id);
  });

  await t.test('after SIGKILL and a restart the course route resumes the session: its time and its lists', async () => {
    assert.ok(left, 'no lesson to resume');
    left = await onlySession();
    const pids = app.wd.programPids();
    assert.ok(pids.length > 0, 'the program is not running');
    for (const pid of pids) process.kill(Number(pid), 'SIGKILL');
    killedAt = Date.now();
    assert.ok(await eventually(() => app.wd.programPids().length === 0), 'the program still runs');
    app.wd.sessionId = null;
    app.wd.kill();
    app.wd = null;
    // A pause long enough to tell a resumed clock from one counting wall time.
    await new Promise((r) => setTimeout(r, 5000));

    // The start route opens "/classroom"; its course list is held back long enough to plant a turn in the
    // stored session before any lesson loads, and for the pupil to take the course's own route.
    await app.cloud.fault({ path: '/api/student/today-courses', delayMs: 6000 });
    await app.launch();
    await waitForHash('#/classroom');
    // What a voice turn would have added, planted while no lesson is loaded.
    const planted = await app.wd.executeAsync(
      `const [id, entry, done] = arguments;
       const open = indexedDB.open('qz-student-pwa-classroom', 2);
       open.onerror = () => done('open failed');
       open.onsuccess = () => {
         const db = open.result;
         const tx = db.transaction('sessions', 'readwrite');
         const store = tx.objectStore('sessions');
         const get = store.get(id);
         get.onsuccess = () => {
           const session = get.result;
           session.checkpoint.transcript.push(entry);
           session.checkpoint.aiItems.push({ role: 'user', content: entry.text, t: entry.t });
           store.put(session);
         };
         tx.oncomplete = () => { db.close(); done('planted'); };
         tx.onerror = () => done('write failed');
       };`,
      [left.id, PLANTED],
    );
    assert.equal(planted, 'planted');
    await app.wd.execute(`location.hash = '#/classroom/${IN_CLASS}'`);
    assert.ok(await lessonShown(), 'the lesson did not open on its own route');

    const resumed = await eventually(
      async () => {
        const sessions = await storedSessions();
        const session = Array.isArray(sessions) ? sessions.find((s) => s.id === left.id) : null;
        return session && session.updatedAt > left.updatedAt && session.checkpoint.transcript.length === 1
          ? session
          : null;
      },
      { attempts: 150 },
    );
    const resumedAt = Date.now();
    assert.ok(resumed, 'the resumed lesson was never saved');
    assert.equal((await onlySession()).id, left.id);
    assert.ok(resumed.checkpoint.elapsedMs >= left.checkpoint.elapsedMs);
    assert.ok(
      resumed.checkpoint.elapsedMs - left.checkpoint.elapsedMs < resumedAt - killedAt - 4000,
      `the clock counted the time the program was down: ${left.checkpoint.elapsedMs} -> ${resumed.checkpoint.elapsedMs}`,
    );
    assert.equal(resumed.checkpoint.startedAt, left.checkpoint.startedAt);
    assert.deepEqual(resumed.checkpoint.strokes, left.checkpoint.strokes);
    assert.deepEqual(resumed.checkpoint.transcript, [PLANTED]);
    assert.deepEqual(resumed.checkpoint.aiItems, [{ role: 'user', content: PLANTED.text, t: PLANTED.t }]);
  });
});

// One window, two pupils: a pupil who signs out in the middle of a lesson leaves it unclosed in the window, and
// the next pupil who signs in there gets a lesson of their own, while the first one's lesson waits for them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually } from './harness.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';

const IN_CLASS = 'course-1001';
const SECOND = { account: '13800000002', password: '123456' };

const app = useDesktopProgram('qz-desk-shared-window-');
const { hash, waitForHash, lessonShown, storedSessions, click } = app.page;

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

async function signOut() {
  await click('button[title="退出登录"]');
  await waitForHash('#/login');
}

test('a second pupil signing in after the first signed out mid-lesson gets a lesson of their own', async () => {
  await app.launch();
  await app.page.signIn(PUPIL.account, PUPIL.password);
  await waitForHash('#/classroom');
  assert.ok(await lessonShown(), 'the lesson did not open');
  await drawStroke();
  const first = await eventually(async () => {
    const [session] = await storedSessions();
    return session?.checkpoint.strokes.length === 1 ? session : null;
  });
  assert.ok(first, 'the stroke was not saved');

  await signOut();
  await app.page.signIn(SECOND.account, SECOND.password);
  const both = await eventually(
    async () => {
      const sessions = await storedSessions();
      return sessions.length === 2 && (await lessonShown()) ? sessions : null;
    },
    { attempts: 150 },
  );
  assert.ok(both, `no lesson of the second pupil's own: ${JSON.stringify(await storedSessions())}`);
  assert.equal(await hash(), '#/classroom');
  const second = both.find((s) => s.id !== first.id);
  assert.equal(second.courseId, IN_CLASS);
  assert.deepEqual(second.checkpoint.strokes, []);
  assert.notEqual(second.studentId, first.studentId);
  const kept = both.find((s) => s.id === first.id);
  assert.equal(kept.checkpoint.strokes.length, 1);
  assert.equal(kept.studentId, first.studentId);

  // The first pupil, back in the window, resumes their own lesson through its route.
  await signOut();
  await app.page.signIn(PUPIL.account, PUPIL.password);
  await waitForHash(`#/classroom/${IN_CLASS}`);
  assert.ok(await lessonShown(), 'the first lesson did not come back');
  assert.equal((await storedSessions()).length, 2);
  const keys = (await app.cloud.posts('/api/student/records/drafts')).map((r) => JSON.parse(r.body).idempotency_key);
  assert.deepEqual([...new Set(keys)].sort(), [first.id, second.id].sort());
});

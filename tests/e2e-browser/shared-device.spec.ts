// One browser, two pupils: a pupil who signs out in the middle of a lesson leaves it unclosed on the device,
// and the next pupil who signs in there gets a lesson of their own, not the first one's board and draft.
import type { Page } from '@playwright/test';
import { expect, PUPIL, storedSessions, test, type CloudControl } from './fixtures';

const SECOND = { account: '13800000002', password: '123456' };
const DRAFTS = '/api/student/records/drafts';

interface Session {
  id: string;
  courseId: string;
  status: string;
  studentId?: string;
  checkpoint: { strokes: unknown[] };
}

/** A pen stroke in the middle of the board, clear of the camera overlay. */
async function drawStroke(page: Page) {
  const box = (await page.getByTestId('whiteboard-canvas').boundingBox())!;
  const x = box.x + 320;
  const y = box.y + 200;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 5; i++) await page.mouse.move(x + i * 12, y + i * 8);
  await page.mouse.up();
}

async function draftKeys(cloud: CloudControl): Promise<string[]> {
  const created = (await cloud.requests()).filter((r) => r.method === 'POST' && r.path === DRAFTS);
  return [...new Set(created.map((r) => (JSON.parse(r.body) as { idempotency_key: string }).idempotency_key))];
}

test('a second pupil signing in after the first signed out mid-lesson gets a lesson of their own', async ({
  page,
  cloud,
  signIn,
  openLesson,
}) => {
  test.setTimeout(90_000);
  await openLesson(page);
  await drawStroke(page);
  const sessions = () => storedSessions<Session>(page);
  await expect
    .poll(async () => (await sessions()).some((s) => s.checkpoint.strokes.length === 1), { timeout: 15_000 })
    .toBe(true);
  const [first] = await sessions();
  await expect.poll(() => draftKeys(cloud), { timeout: 15_000 }).toEqual([first.id]);

  await page.getByRole('button', { name: '退出登录' }).click();
  await expect(page).toHaveURL(/#\/login$/);
  await signIn(page, SECOND);
  await expect(page.getByTestId('classroom-lesson')).toBeVisible({ timeout: 15_000 });

  // The second pupil's own lesson: a new session on "/classroom", with an empty board, and a draft of its own.
  await expect.poll(async () => (await sessions()).length, { timeout: 15_000 }).toBe(2);
  await expect.poll(() => draftKeys(cloud), { timeout: 15_000 }).toHaveLength(2);
  await expect(page).toHaveURL(/#\/classroom$/);
  const second = (await sessions()).find((s) => s.id !== first.id)!;
  expect(second.courseId).toBe(first.courseId);
  expect(second.checkpoint.strokes).toEqual([]);
  expect(second.studentId).not.toBe(first.studentId);
  // The first pupil's lesson stays as they left it, still theirs to resume.
  const kept = (await sessions()).find((s) => s.id === first.id)!;
  expect(kept).toMatchObject({ status: first.status, studentId: first.studentId });
  expect(kept.checkpoint.strokes).toHaveLength(1);

  // Signed in again, the first pupil is back in their own lesson through its route, with their stroke.
  await page.getByRole('button', { name: '退出登录' }).click();
  await signIn(page, PUPIL);
  await expect(page).toHaveURL(new RegExp(`#/classroom/${first.courseId}$`), { timeout: 15_000 });
  await expect(page.getByTestId('classroom-lesson')).toBeVisible();
  const mineAgain = await page.evaluate(() => location.hash);
  expect(mineAgain).toBe(`#/classroom/${first.courseId}`);
  await expect.poll(async () => (await sessions()).length, { timeout: 5000 }).toBe(2);
  expect(await draftKeys(cloud)).toEqual([first.id, second.id]);
});

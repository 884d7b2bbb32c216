// One browser, two pupils: a pupil who signs out in the middle of a lesson leaves it unclosed on the device,
// and the next pupil who signs in there gets a lesson of their own, not the first one's board and draft, nor
// the first one's "本节不录像". A tab of one pupil left open while the other signs in in another tab never sends
// its lesson with the other's token.
import type { Page } from '@playwright/test';
import { expect, PUPIL, storedSessions, test, type CloudControl, type LoggedRequest } from './fixtures';
import { cloudVideo, keepRecorderOutput, lastRecorderRun, probeBytes } from './stored-video';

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

interface MediaState {
  mediaAssets: Record<string, { id: string }>;
  records: { student_id: string; course_id: string; skip_video?: boolean; video: unknown }[];
}

test('the first pupil\'s "本节不录像" is theirs: the second pupil of the course is recorded and sends the whole video', async ({
  page,
  cloud,
  signIn,
  openLesson,
}) => {
  // The fake camera answers after seconds, twice, then the upload.
  test.setTimeout(150_000);
  await keepRecorderOutput(page);
  await openLesson(page);
  await expect(page.getByTestId('camera-status')).toHaveText('录制中', { timeout: 30_000 });
  await page.getByTestId('camera-overlay').click({ button: 'right' });
  await page.getByRole('menuitem', { name: '本节不录像' }).click();
  await expect(page.getByText('本节未录像')).toBeVisible({ timeout: 20_000 });
  const [first] = await storedSessions<Session & { recordingDisabledForLesson?: boolean }>(page);
  await expect
    .poll(
      async () => (await storedSessions<{ recordingDisabledForLesson?: boolean }>(page))[0].recordingDisabledForLesson,
    )
    .toBe(true);

  await page.getByRole('button', { name: '退出登录' }).click();
  await expect(page).toHaveURL(/#\/login$/);
  await signIn(page, SECOND);
  await expect(page.getByTestId('classroom-lesson')).toBeVisible({ timeout: 15_000 });
  // The second pupil's lesson records.
  await expect(page.getByTestId('camera-status')).toHaveText('录制中', { timeout: 30_000 });
  await expect(page.getByText('本节未录像')).toHaveCount(0);
  await page.waitForTimeout(8000);
  await page.getByTestId('end-lesson').click();
  await page.getByRole('button', { name: '确认' }).click();
  const secondRecord = async () =>
    (await cloud.state<MediaState>()).records.find(
      (r) => r.student_id === 'stu-1002' && r.course_id === first.courseId,
    );
  await expect.poll(secondRecord, { timeout: 60_000 }).toBeTruthy();
  expect(await secondRecord()).toMatchObject({ skip_video: false });
  const assets = Object.values((await cloud.state<MediaState>()).mediaAssets);
  expect(assets).toHaveLength(1);
  // The whole of what the second pupil's recorder wrote, from its first chunk to its last.
  const recorded = probeBytes(await lastRecorderRun(page), 'second-pupil.webm');
  const video = await cloudVideo(page, assets[0].id);
  expect(recorded.seconds).toBeGreaterThan(5);
  expect(video.seconds).toBeGreaterThan(recorded.seconds - 0.3);
  expect(video.seconds).toBeLessThan(recorded.seconds + 0.3);
  // The first pupil's lesson is still theirs, unended and without video.
  const kept = (await storedSessions<Session & { recordingDisabledForLesson?: boolean }>(page)).find(
    (s) => s.id === first.id,
  );
  expect(kept).toMatchObject({ studentId: first.studentId, recordingDisabledForLesson: true });
  expect(kept?.status).not.toBe('closed');
});

test("a pupil's tab left open while another pupil signs in in another tab sends nothing with the other's token once the tokens expire", async ({
  page,
  cloud,
  openLesson,
}) => {
  test.setTimeout(90_000);
  await openLesson(page);
  await drawStroke(page);
  await expect
    .poll(async () => (await storedSessions<Session & { serverRecordId?: string }>(page))[0]?.serverRecordId, {
      timeout: 15_000,
    })
    .toBeTruthy();
  const [lesson] = await storedSessions<Session & { serverRecordId: string }>(page);

  // The second pupil signs in in another tab of the same browser: the site's refresh cookie is now theirs.
  // (A new tab would restore the first pupil's sign-in through that cookie: the second pupil signs in on its Login page.)
  const other = await page.context().newPage();
  await other.goto('/#/login');
  await other.getByPlaceholder('手机号').fill(SECOND.account);
  await other.getByPlaceholder('请输入密码').fill(SECOND.password);
  await other.getByRole('button', { name: '进入课堂' }).click();
  await expect(other.getByTestId('classroom-lesson')).toBeVisible({ timeout: 15_000 });
  await expect(other.getByText('小红')).toBeVisible();

  // The first pupil draws on, and the stroke is stored, while the tokens still hold: the tab leaves for Login at its
  // next sync after they expire, which its 5 s save may start before a stroke drawn later lands on the board.
  await page.bringToFront();
  await drawStroke(page);
  await expect
    .poll(
      async () => (await storedSessions<Session>(page)).find((s) => s.id === lesson.id)?.checkpoint.strokes.length,
      {
        timeout: 15_000,
      },
    )
    .toBe(2);
  // The next save's draft sync meets the expired token and refreshes.
  await other.request.post('/__control/expire-tokens');
  const expiredAt = Date.now();

  // Until the tab asks for a sign-in, or something of the first pupil's lesson goes out with the second's token.
  const mentionsLesson = (r: LoggedRequest) =>
    [lesson.id, lesson.serverRecordId].some((key) => r.path.includes(key) || r.body.includes(key));
  const leaked = async () =>
    (await cloud.requests()).filter((r) => r.bearer === SECOND.account && r.at >= expiredAt && mentionsLesson(r));
  await expect
    .poll(async () => /#\/login$/.test(page.url()) || (await leaked()).length > 0, { timeout: 30_000 })
    .toBe(true);
  expect(await leaked()).toEqual([]);
  await expect(page).toHaveURL(/#\/login$/);
  await expect(page.getByRole('alert')).toContainText('请重新登录');
  // Nothing of it was filed under the second pupil: no draft, no record.
  const state = await cloud.state<{
    drafts: { byId: Record<string, { student_id: string; idempotency_key: string }> };
  }>();
  expect(Object.values(state.drafts.byId).filter((d) => d.idempotency_key === lesson.id)).toEqual([
    expect.objectContaining({ student_id: 'stu-1001' }),
  ]);
  // The lesson stays on this computer with both strokes, open, still the first pupil's.
  const kept = (await storedSessions<Session>(page)).find((s) => s.id === lesson.id)!;
  expect(kept.checkpoint.strokes).toHaveLength(2);
  expect(kept).toMatchObject({ studentId: lesson.studentId });
  expect(kept.status).not.toBe('closed');
});

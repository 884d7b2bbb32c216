// A draft the cloud has lost in the middle of a lesson (its replacement answers 404) is made again under the
// lesson's own key, the lesson goes on synchronising into it, and "结束" then submits it.
import type { Page } from '@playwright/test';
import { expect, storedSessions, test, type CloudControl } from './fixtures';

const IN_CLASS = 'course-1001';
const DRAFTS = '/api/student/records/drafts';

interface Session {
  id: string;
  status: string;
  serverRecordId?: string;
  serverSubmissionStatus?: string;
  checkpoint: { strokes: unknown[] };
}
interface CloudState {
  drafts: { byId: Record<string, { idempotency_key: string; revision: number; payload: unknown }> };
  records: { record_id: string; course_id: string }[];
}

async function drawStroke(page: Page, offset: number) {
  const box = (await page.getByTestId('whiteboard-canvas').boundingBox())!;
  const x = box.x + 320 + offset;
  const y = box.y + 200 + offset;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 5; i++) await page.mouse.move(x + i * 12, y + i * 8);
  await page.mouse.up();
}

const drafts = async (cloud: CloudControl) => Object.entries((await cloud.state<CloudState>()).drafts.byId);

test('a draft the cloud has lost is made again under the same key, and the lesson ends and submits', async ({
  page,
  cloud,
  openLesson,
}) => {
  test.setTimeout(90_000);
  // Without video the end is the draft's submission alone.
  await cloud.setState({ courseSwitches: { noVideo: [IN_CLASS] } });
  await openLesson(page);
  await drawStroke(page, 0);
  const sessions = () => storedSessions<Session>(page);
  await expect
    .poll(async () => (await drafts(cloud)).some(([, d]) => JSON.stringify(d.payload).includes('"strokes":[{')), {
      timeout: 15_000,
    })
    .toBe(true);
  const [[lost]] = await drafts(cloud);
  const [session] = await sessions();

  await cloud.setState({ draftSwitches: { forget: 1 } });
  await drawStroke(page, 40);
  await expect
    .poll(
      async () => {
        const now = await drafts(cloud);
        return (
          now.length === 1 &&
          now[0][0] !== lost &&
          (now[0][1].payload as { whiteboard?: { strokes: [] } })?.whiteboard?.strokes.length
        );
      },
      { timeout: 15_000 },
    )
    .toBe(2);
  const [[remade, draft]] = await drafts(cloud);
  expect(draft.idempotency_key).toBe(session.id);
  await expect.poll(async () => (await sessions())[0].serverRecordId, { timeout: 10_000 }).toBe(remade);
  const lostPuts = (await cloud.requests()).filter((r) => r.method === 'PUT' && r.path.includes(`/${lost}/`));
  const creations = (await cloud.requests()).filter((r) => r.method === 'POST' && r.path === DRAFTS);
  expect(creations).toHaveLength(2);
  // The lost record was asked for once after it was gone, not every few seconds.
  await page.waitForTimeout(6000);
  expect((await cloud.requests()).filter((r) => r.method === 'PUT' && r.path.includes(`/${lost}/`))).toEqual(lostPuts);

  await page.getByTestId('end-lesson').click();
  await page.getByRole('button', { name: '确认' }).click();
  await expect
    .poll(async () => (await cloud.state<CloudState>()).records.map((r) => r.record_id), { timeout: 30_000 })
    .toEqual([remade]);
  await expect
    .poll(async () => (await sessions())[0], { timeout: 10_000 })
    .toMatchObject({
      status: 'closed',
      serverSubmissionStatus: 'submitted',
    });
  await expect(page.getByTestId('end-lesson')).toHaveCount(0);
});

// The end of a lesson over a slow or dead classroom uplink, with the stand-in's link switch: a record of some
// 25 MB (a large PDF on the board) over 2 Mbit/s takes well over a minute and is still submitted, since only a
// call that stops moving is given up; over a link that stops taking bytes the end fails within a minute or so
// with the call's own text, and the lesson stays saved for another try. Only the record's request is slowed:
// each of the end's draft syncs carries the same body through the same watch, and slowing all three would
// only triple the test's five minutes.
import type { Page } from '@playwright/test';
import { makePdfOfSize } from '../../tools/stand-in-cloud/pdf.mjs';
import { expect, storedSessions, test, type CloudControl } from './fixtures';

const IN_CLASS = 'course-1001';
/** 2 Mbit/s. */
const SLOW_UPLINK = 250_000;

interface CloudState {
  drafts: {
    byId: Record<
      string,
      { submission_status?: string; payload?: { ended_at?: string; whiteboard?: { assets?: unknown[] } } }
    >;
  };
  records: { course_id: string; record_id: string }[];
}

interface StoredSession {
  status: string;
  serverSubmissionStatus?: string;
  serverSubmissionError?: string;
}

const setLink = (cloud: CloudControl, link: Record<string, number | string> | null) => cloud.setState({ link });

/**
 * Presses "结束" and confirms. Until the end begins, the page stores and sends the whole draft of some 25 MB at
 * every tick of its clock, which on a busy machine leaves its main thread free for a moment every few seconds:
 * a mouse click, which waits for the button to hold still over several frames and then hit-tests it, took
 * minutes there, and each call into the page waits its turn. So the page itself presses the shown, enabled
 * button and then the dialog's "确认" as soon as it is there.
 */
async function endLesson(page: Page) {
  await page.evaluate(async () => {
    const shown = (el: HTMLButtonElement | null | undefined): el is HTMLButtonElement =>
      !!el && el.checkVisibility() && !el.disabled;
    const end = document.querySelector<HTMLButtonElement>('[data-testid="end-lesson"]');
    if (!shown(end)) throw new Error('no "结束" to press');
    end.click();
    for (;;) {
      const confirm = [...document.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')].find(
        (b) => b.textContent?.trim() === '确认',
      );
      if (shown(confirm)) return confirm.click();
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  });
}

/** The size of the largest draft the cloud holds, as JSON text. */
async function largestDraft(cloud: CloudControl): Promise<number> {
  const { drafts } = await cloud.state<CloudState>();
  return Math.max(0, ...Object.values(drafts.byId).map((d) => JSON.stringify(d.payload ?? null).length));
}

test('a record of 25 MB over a 2 Mbit/s uplink is submitted, its request taking longer than the stall limit', async ({
  page,
  cloud,
  openLesson,
}) => {
  // About 100 s of the record's bytes at the link's pace, and in all some four minutes of the end on a quiet machine:
  // a busy one stretches it, and only the end itself is waited for.
  test.setTimeout(660_000);
  await cloud.setState({ courseSwitches: { noVideo: [IN_CLASS] } });
  await openLesson(page);
  // The largest document the board takes (15 MB) and one of 3 MB: some 25 MB as the data URLs the board keeps.
  const input = page.getByTestId('reference-file-input');
  await input.setInputFiles({ name: 'book.pdf', mimeType: 'application/pdf', buffer: makePdfOfSize(15 * 1024 * 1024) });
  await expect(page.getByTestId('reference-pages')).toBeVisible({ timeout: 90_000 });
  await input.setInputFiles({ name: 'sheet.pdf', mimeType: 'application/pdf', buffer: makePdfOfSize(3 * 1024 * 1024) });
  await expect.poll(() => largestDraft(cloud), { timeout: 180_000, intervals: [5000] }).toBeGreaterThan(24_000_000);

  await setLink(cloud, { bytesPerSecond: SLOW_UPLINK, path: '/submit' });
  const started = Date.now();
  await endLesson(page);
  await expect(page.getByTestId('end-lesson')).toHaveCount(0, { timeout: 480_000 });
  const took = Date.now() - started;
  console.log(`the end over 2 Mbit/s took ${Math.round(took / 1000)} s`);
  await setLink(cloud, null);

  const { records, drafts } = await cloud.state<CloudState>();
  const record = records.find((r) => r.course_id === IN_CLASS);
  expect(record).toBeDefined();
  // The cloud keeps the submitted body in place of the draft: the whole board, both documents included.
  const submitted = drafts.byId[record!.record_id];
  expect(submitted.submission_status).toBe('submitted');
  expect(typeof submitted.payload?.ended_at).toBe('string');
  expect(submitted.payload?.whiteboard?.assets?.length).toBeGreaterThanOrEqual(2);
  // Some 25 MB: at 2 Mbit/s about 100 s for the record alone, far past the 30 s without progress that ends a call.
  expect(JSON.stringify(submitted.payload).length).toBeGreaterThan(24_000_000);
  expect(took).toBeGreaterThan(100_000);
  const [session] = await storedSessions<StoredSession>(page);
  expect(session).toMatchObject({ status: 'closed', serverSubmissionStatus: 'submitted' });
});

test("over a link that stops taking bytes the end fails with the draft call's own text and keeps the lesson", async ({
  page,
  cloud,
  openLesson,
}) => {
  test.setTimeout(300_000);
  await cloud.setState({ courseSwitches: { noVideo: [IN_CLASS] } });
  await openLesson(page);
  await expect
    .poll(async () => Object.keys((await cloud.state<CloudState>()).drafts.byId).length, { timeout: 30_000 })
    .toBe(1);

  // Every request body from now on stops at its first byte and is never answered.
  await setLink(cloud, { stallAfterBytes: 1 });
  await endLesson(page);
  await expect(page.getByRole('dialog')).toContainText('提交未完成', { timeout: 200_000 });
  const [session] = await storedSessions<StoredSession>(page);
  expect(session).toMatchObject({
    status: 'paused',
    serverSubmissionStatus: 'failed',
    serverSubmissionError: '课堂草稿同步超时',
  });
  const { records } = await cloud.state<CloudState>();
  expect(records.filter((r) => r.course_id === IN_CLASS)).toEqual([]);
});

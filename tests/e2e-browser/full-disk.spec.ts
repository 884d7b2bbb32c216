// A full disk in the middle of a lesson, in Chromium: the browser's storage for the site is set below what it
// holds (through the DevTools protocol), so every write that adds bytes fails as it does on a full disk. The
// lesson goes on: strokes drawn after the disk filled reach the cloud's draft, "结束" submits one record holding
// every stroke, and the page says what it could not keep on this computer.
import { drawStroke, expect, storedSessions, test, type CloudControl } from './fixtures';
import { diskTakesWrite, fillDisk, ownBrowser } from './full-disk';

const SUBMIT = /^\/api\/student\/records\/[^/]+\/submit$/;

interface CloudState {
  drafts: { byId: Record<string, { course_id: string; payload: { whiteboard?: { strokes: unknown[] } } | null }> };
  records: { course_id: string }[];
}

test.setTimeout(180_000);

/** The strokes of the lesson's draft as the cloud holds it. */
async function draftStrokes(cloud: CloudControl): Promise<number> {
  const drafts = Object.values((await cloud.state<CloudState>()).drafts.byId);
  return Math.max(0, ...drafts.map((d) => d.payload?.whiteboard?.strokes.length ?? 0));
}

test('a full disk mid-lesson: the strokes after it reach the cloud, and "结束" submits them all', async ({
  cloud,
  signIn,
}, testInfo) => {
  const context = await ownBrowser(testInfo);
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await signIn(page);
    await expect(page).toHaveURL(/#\/classroom$/);
    await expect(page.getByTestId('classroom-lesson')).toBeVisible();

    await drawStroke(page, 0);
    await expect.poll(() => draftStrokes(cloud), { timeout: 15_000 }).toBe(1);

    // The disk fills: the site's quota goes below what it holds.
    const disk = await fillDisk(context, page);

    await drawStroke(page, -120);
    await drawStroke(page, -240);
    // Not stored on this computer, and in the cloud all the same; the badge says which.
    await expect.poll(() => draftStrokes(cloud), { timeout: 15_000 }).toBe(3);
    await expect(page.getByTestId('autosave-status')).toHaveAttribute('title', /存储空间已满/);
    expect(await diskTakesWrite(page)).toBe(false);

    await page.getByTestId('end-lesson').click();
    await page.getByRole('button', { name: '确认' }).click();
    // Told plainly, once the record is in, what this computer could not keep.
    const dialog = page.getByRole('dialog');
    await expect(dialog).toContainText('课堂记录已提交到云端', { timeout: 90_000 });
    await expect(dialog).toContainText('这台电脑的浏览器存储空间已满');
    await expect(dialog).toContainText('没能完整保存在这台电脑上');
    // Space again (the pupil cleared some): the lesson's closing, which the full disk refused, is stored by the
    // page's next load of the classroom, which follows the end.
    await disk.free();
    await dialog.getByRole('button').first().click();

    const submits = (await cloud.requests()).filter((r) => r.method === 'POST' && SUBMIT.test(r.path));
    expect(submits).toHaveLength(1);
    const body = JSON.parse(submits[0].body) as { whiteboard: { strokes: unknown[] } };
    expect(body.whiteboard.strokes).toHaveLength(3);
    const records = (await cloud.state<CloudState>()).records.filter((r) => r.course_id === 'course-1001');
    expect(records).toHaveLength(1);
    await expect(page.getByTestId('end-lesson')).toHaveCount(0);
    await expect
      .poll(async () => (await storedSessions<{ status: string; serverSubmissionStatus?: string }>(page))[0], {
        timeout: 30_000,
      })
      .toMatchObject({ status: 'closed', serverSubmissionStatus: 'submitted' });
  } finally {
    await context.close();
  }
});

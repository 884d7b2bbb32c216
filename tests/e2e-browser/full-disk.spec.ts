// A full disk in the middle of a lesson, in Chromium: the browser's storage for the site is set below what it
// holds (through the DevTools protocol), so every write that adds bytes fails as it does on a full disk. The
// lesson goes on: strokes drawn after the disk filled reach the cloud's draft, "结束" submits one record holding
// every stroke, and the page says what it could not keep on this computer.
//
// The quota override takes effect only in the browser's default (persistent) context: in the fresh context
// Playwright gives each test, Chromium accepts it and the writes still go through. So this spec runs its own
// persistent context over a profile of its own. Chromium's IndexedDB goes on from the space it last learned was
// left for up to about 30 s, so the spec waits until a write is refused before it draws on.
import { chromium, type BrowserContext, type Page } from '@playwright/test';
import { drawStroke, expect, storedSessions, test, type CloudControl } from './fixtures';

const SUBMIT = /^\/api\/student\/records\/[^/]+\/submit$/;

interface CloudState {
  drafts: { byId: Record<string, { course_id: string; payload: { whiteboard?: { strokes: unknown[] } } | null }> };
  records: { course_id: string }[];
}

test.setTimeout(180_000);

async function ownBrowser(profile: string, baseURL: string, launchOptions: object): Promise<BrowserContext> {
  return chromium.launchPersistentContext(profile, { ...launchOptions, baseURL });
}

/** The strokes of the lesson's draft as the cloud holds it. */
async function draftStrokes(cloud: CloudControl): Promise<number> {
  const drafts = Object.values((await cloud.state<CloudState>()).drafts.byId);
  return Math.max(0, ...drafts.map((d) => d.payload?.whiteboard?.strokes.length ?? 0));
}

/** A write of a few kilobytes into the lesson database: does this computer still take one? */
function diskTakesWrite(page: Page): Promise<boolean> {
  return page.evaluate(
    () =>
      new Promise<boolean>((resolve) => {
        const open = indexedDB.open('qz-student-pwa-classroom', 2);
        open.onerror = () => resolve(false);
        open.onsuccess = () => {
          const db = open.result;
          const tx = db.transaction('lesson_preferences', 'readwrite');
          tx.objectStore('lesson_preferences').put({ courseId: 'disk-probe', updatedAt: '', pad: 'x'.repeat(65_536) });
          tx.oncomplete = () => {
            // The probe leaves nothing behind.
            const del = db.transaction('lesson_preferences', 'readwrite');
            del.objectStore('lesson_preferences').delete('disk-probe');
            del.oncomplete = () => (db.close(), resolve(true));
            del.onabort = () => (db.close(), resolve(true));
          };
          tx.onabort = () => (db.close(), resolve(false));
        };
      }),
  );
}

test('a full disk mid-lesson: the strokes after it reach the cloud, and "结束" submits them all', async ({
  cloud,
  signIn,
}, testInfo) => {
  const { baseURL, launchOptions } = testInfo.project.use;
  const context = await ownBrowser(testInfo.outputPath('profile'), baseURL!, launchOptions ?? {});
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await signIn(page);
    await expect(page).toHaveURL(/#\/classroom$/);
    await expect(page.getByTestId('classroom-lesson')).toBeVisible();

    await drawStroke(page, 0);
    await expect.poll(() => draftStrokes(cloud), { timeout: 15_000 }).toBe(1);

    // The disk fills: the site's quota goes below what it holds.
    const origin = new URL(page.url()).origin;
    const cdp = await context.newCDPSession(page);
    const { usage } = await cdp.send('Storage.getUsageAndQuota', { origin });
    await cdp.send('Storage.overrideQuotaForOrigin', { origin, quotaSize: Math.floor(usage / 2) });
    await expect.poll(() => diskTakesWrite(page), { timeout: 60_000, intervals: [2000] }).toBe(false);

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
    await cdp.send('Storage.overrideQuotaForOrigin', { origin });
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

// "本节不录像" pressed while the disk is full, in Chromium: the browser's storage for the site is set below what it
// holds (through the DevTools protocol), so the lesson database takes neither the choice nor the lesson's mark. A
// reload must not record the pupil again, and "结束" must not send what was recorded before the choice.
import type { Page } from '@playwright/test';
import { expect, storedSessions, test } from './fixtures';
import { fillDisk, ownBrowser } from './full-disk';
import { storedSeconds, storedSegments } from './stored-video';

interface CloudState {
  mediaSessions: Record<string, unknown>;
  records: { course_id: string; skip_video?: boolean; video: unknown }[];
}

test.setTimeout(180_000);

/** The course ids of the lesson database's stored choices. */
function storedChoices(page: Page): Promise<string[]> {
  return page.evaluate(
    () =>
      new Promise<string[]>((resolve, reject) => {
        const open = indexedDB.open('qz-student-pwa-classroom', 2);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const keys = db.transaction('lesson_preferences').objectStore('lesson_preferences').getAllKeys();
          keys.onsuccess = () => (db.close(), resolve(keys.result.map(String)));
          keys.onerror = () => reject(keys.error);
        };
      }),
  );
}

test('"本节不录像" that the full disk refuses holds over a reload, and the video recorded before it is never sent', async ({
  cloud,
  signIn,
}, testInfo) => {
  const context = await ownBrowser(testInfo);
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await signIn(page);
    await expect(page.getByTestId('classroom-lesson')).toBeVisible({ timeout: 15_000 });
    await expect(page.getByTestId('camera-status')).toHaveText('录制中', { timeout: 30_000 });
    // Some of the lesson's video is stored before the choice.
    await expect.poll(() => storedSeconds(page), { timeout: 30_000 }).toBeGreaterThan(2);

    const disk = await fillDisk(context, page);

    await page.getByTestId('camera-overlay').click({ button: 'right' });
    await page.getByRole('menuitem', { name: '本节不录像' }).click();
    await expect(page.getByText('本节未录像')).toBeVisible({ timeout: 20_000 });
    // The database took neither the choice nor the lesson's mark.
    expect(await storedChoices(page)).toEqual([]);
    const [lesson] = await storedSessions<{ id: string; recordingDisabledForLesson?: boolean }>(page);
    expect(lesson.recordingDisabledForLesson).toBeUndefined();

    // A reload with the disk still full: the lesson goes on unrecorded.
    await page.reload();
    await expect(page.getByTestId('classroom-lesson')).toBeVisible({ timeout: 15_000 });
    await expect(page.getByText('本节未录像')).toBeVisible();
    await expect(page.getByTestId('camera-overlay')).toHaveCount(0);
    expect((await storedSegments(page)).length).toBeGreaterThan(0);

    // Space again; "结束" sends the record without the video, and what was recorded is not kept.
    await disk.free();
    await page.getByTestId('end-lesson').click();
    await page.getByRole('button', { name: '确认' }).click();
    const record = async () =>
      (await cloud.state<CloudState>()).records.find((r) => r.course_id === 'course-1001') ?? null;
    await expect.poll(record, { timeout: 60_000 }).not.toBeNull();
    expect(await record()).toMatchObject({ skip_video: true, video: null });
    expect((await cloud.state<CloudState>()).mediaSessions).toEqual({});
    const sent = (await cloud.requests()).filter((r) => r.path.startsWith('/upload/media/'));
    expect(sent).toEqual([]);
    await expect.poll(async () => (await storedSegments(page)).length, { timeout: 30_000 }).toBe(0);
  } finally {
    await context.close();
  }
});

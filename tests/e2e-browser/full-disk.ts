// A full disk in Chromium: the browser's storage for the site is set below what it holds (through the DevTools
// protocol), so every write that adds bytes fails as it does on a full disk.
//
// The quota override takes effect only in the browser's default (persistent) context: in the fresh context
// Playwright gives each test, Chromium accepts it and the writes still go through. So a full-disk spec runs its
// own persistent context over a profile of its own. Chromium's IndexedDB goes on from the space it last learned
// was left for up to about 30 s, so filling waits until a write is refused.
import { chromium, type BrowserContext, type CDPSession, type Page, type TestInfo } from '@playwright/test';
import { expect } from './fixtures';

/** A browser of the test file's own over a profile in the test's output folder, with the project's options. */
export function ownBrowser(testInfo: TestInfo): Promise<BrowserContext> {
  const { baseURL, launchOptions } = testInfo.project.use;
  return chromium.launchPersistentContext(testInfo.outputPath('profile'), { ...(launchOptions ?? {}), baseURL });
}

/** A write of a few kilobytes into the lesson database: does this computer still take one? */
export function diskTakesWrite(page: Page): Promise<boolean> {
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

/** The page's disk, as far as its site goes: filled, and emptied again by `free`. */
export interface FullDisk {
  free(): Promise<void>;
}

/** Fills the disk for the page's site and returns once the lesson database refuses a write. */
export async function fillDisk(context: BrowserContext, page: Page): Promise<FullDisk> {
  const origin = new URL(page.url()).origin;
  const cdp: CDPSession = await context.newCDPSession(page);
  const { usage } = await cdp.send('Storage.getUsageAndQuota', { origin });
  await cdp.send('Storage.overrideQuotaForOrigin', { origin, quotaSize: Math.floor(usage / 2) });
  await expect.poll(() => diskTakesWrite(page), { timeout: 60_000, intervals: [2000] }).toBe(false);
  return {
    free: async () => {
      await cdp.send('Storage.overrideQuotaForOrigin', { origin });
    },
  };
}

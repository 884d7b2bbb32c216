// The lesson video in Chromium with its fake camera: the in-class lesson records WebM segments into the
// browser database, and "结束" uploads them as checked parts of a cloud media session, submits the record and
// leaves. A part that fails once is carried by the retry; one that always fails sends the record without
// video and keeps the segments (the next load sends them); a reload in the middle of an end continues the same media session.
import type { Page } from '@playwright/test';
import { expect, test, type CloudControl, type LoggedRequest } from './fixtures';

interface StoredSegment {
  sequence: number;
  size: number;
  mimeType: string;
  uploadStatus?: string;
}
interface StoredSession {
  id: string;
  status: string;
  serverSubmissionStatus?: string;
  mediaUpload?: { status: string; serverSessionId: string };
}
interface MediaState {
  mediaSessions: Record<string, { status: string; parts: Record<string, { status: string; size: number }> }>;
  mediaAssets: Record<string, { size: number; parts: number; mime_type: string }>;
  mediaUploads: Record<string, { sequence: number }>;
  records: { record_id: string; course_id: string; skip_video?: boolean; video: unknown }[];
}

// The fake camera answers after seconds and records a while before its first data.
test.setTimeout(120_000);

function readStore<T>(page: Page, store: string): Promise<T[]> {
  return page.evaluate(
    (name) =>
      new Promise<T[]>((resolve, reject) => {
        const open = indexedDB.open('qz-student-pwa-classroom', 2);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const all = db.transaction(name).objectStore(name).getAll();
          all.onsuccess = () => {
            db.close();
            resolve(all.result as T[]);
          };
          all.onerror = () => reject(all.error);
        };
      }),
    store,
  );
}
const segments = (page: Page) => readStore<StoredSegment>(page, 'segments');
const sessions = (page: Page) => readStore<StoredSession>(page, 'sessions');

/** Hiding the page stores the running segment at once; the recorder goes on with the next one. */
async function hidePageOnce(page: Page) {
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
  });
}

/**
 * Records until `count` segments are stored, hiding the page every second; the fake camera takes seconds to
 * answer and the recorder's first slices can be empty, which stores nothing.
 */
async function recordSegments(page: Page, count: number) {
  await expect(page.getByTestId('camera-status')).toHaveText('录制中', { timeout: 20_000 });
  await expect
    .poll(
      async () => {
        await hidePageOnce(page);
        return (await segments(page)).length;
      },
      { timeout: 30_000, intervals: [1000] },
    )
    .toBeGreaterThanOrEqual(count);
}

async function endLesson(page: Page) {
  await page.getByTestId('end-lesson').click();
  await page.getByRole('button', { name: '确认' }).click();
}

async function expectRecorded(cloud: CloudControl) {
  await expect
    // A part that keeps failing is retried for about 30 s before the record goes without the video.
    .poll(async () => (await cloud.state<MediaState>()).records.some((r) => r.course_id === 'course-1001'), {
      timeout: 60_000,
    })
    .toBe(true);
}

/** The page left the lesson, and the course, opened again, shows as ended. */
async function expectCourseEnded(page: Page) {
  await expect(page.getByTestId('end-lesson')).toHaveCount(0);
  await page.goto('/#/classroom/course-1001');
  await expect(page.getByTestId('time-chip')).toHaveText('课程已结束');
}

async function requests(cloud: CloudControl, match: RegExp): Promise<LoggedRequest[]> {
  return (await cloud.requests()).filter((r) => match.test(`${r.method} ${r.path}`));
}
const setSwitches = (cloud: CloudControl, mediaSwitches: Record<string, unknown>) => cloud.setState({ mediaSwitches });

test('records segments, uploads them as checked parts, submits the record and leaves with the course ended', async ({
  page,
  cloud,
  openLesson,
}) => {
  await openLesson(page);
  await recordSegments(page, 2);
  const stored = await segments(page);
  expect(stored.map((s) => s.sequence)).toEqual(stored.map((_, i) => i));
  expect(stored.every((s) => s.mimeType === 'video/webm' && s.size > 0)).toBe(true);

  // A cookie on every path of the origin: any request sent with the page's cookies carries it.
  await page.evaluate(() => {
    document.cookie = 'qz_probe=1; path=/';
  });
  await endLesson(page);
  await expectRecorded(cloud);

  const state = await cloud.state<MediaState>();
  const [asset] = Object.values(state.mediaAssets);
  // Two stored segments (or three, when a hide raced the count) and the last one the stop delivered, each
  // confirmed by size and checksum.
  expect(asset.parts).toBeGreaterThanOrEqual(3);
  expect(asset.mime_type).toBe('video/webm');
  const [record] = state.records.filter((r) => r.course_id === 'course-1001');
  expect(record).toMatchObject({ skip_video: false });
  expect(record.video).not.toBeNull();
  expect(await segments(page)).toEqual([]);
  const [session] = await sessions(page);
  expect(session).toMatchObject({ status: 'closed', serverSubmissionStatus: 'submitted' });
  // The parts went up without the page's token, its session header or its cookies: each PUT carried none,
  // although the page holds a cookie for every path of its origin (set before the end below).
  const puts = await requests(cloud, /^PUT \/upload\/media\//);
  expect(puts.length).toBe(asset.parts);
  for (const put of puts) {
    const names = Object.keys(put.headers).map((name) => name.toLowerCase());
    expect(names).not.toContain('authorization');
    expect(names).not.toContain('x-qz-session');
    expect(names).not.toContain('cookie');
  }
  // The same page's cloud calls did carry them, so their absence above is the parts' own doing.
  const [submit] = await requests(cloud, /^POST \/api\/student\/records\/[^/]+\/submit$/);
  expect(submit.headers).toMatchObject({ 'x-qz-session': 'cookie', cookie: expect.stringContaining('qz_probe=1') });
  expect(submit.headers.authorization).toMatch(/^Bearer /);
  await expectCourseEnded(page);
});

test('a part failing once is carried by the retry', async ({ page, cloud, openLesson }) => {
  await openLesson(page);
  await recordSegments(page, 2);
  await setSwitches(cloud, { failPart: { sequence: 1, times: 1 } });
  await endLesson(page);
  await expectRecorded(cloud);
  const state = await cloud.state<MediaState>();
  // The stored segments and the last one the stop delivered (a hide racing the count may add one), each part
  // put once, the failed one twice.
  const { parts } = Object.values(state.mediaAssets)[0];
  expect(parts).toBeGreaterThanOrEqual(3);
  expect((await requests(cloud, /^PUT \/upload\/media\//)).length).toBe(parts + 1);
  await expectCourseEnded(page);
});

test('a part failing always sends the record without video and keeps the segments', async ({
  page,
  cloud,
  openLesson,
}) => {
  await openLesson(page);
  await recordSegments(page, 2);
  await setSwitches(cloud, { failPart: { sequence: 1, times: 0 } });
  await endLesson(page);
  await expectRecorded(cloud);
  const state = await cloud.state<MediaState>();
  expect(state.mediaAssets).toEqual({});
  expect(state.records.find((r) => r.course_id === 'course-1001')).toMatchObject({ skip_video: true, video: null });
  // The first part, then the second one five times over about 30 s before the video is given up.
  expect((await requests(cloud, /^PUT \/upload\/media\//)).length).toBe(6);
  // Nothing of the video reached the cloud: its segments stay on this device, every one of them.
  const kept = (await segments(page)).map((s) => s.sequence);
  expect(kept.length).toBeGreaterThanOrEqual(3);
  expect(kept).toEqual(kept.map((_, i) => i));
  await expectCourseEnded(page);
});

test('a reload in the middle of an end, then "结束" again, continues the same media session', async ({
  page,
  cloud,
  openLesson,
}) => {
  await openLesson(page);
  await recordSegments(page, 2);
  // The second part's upload never gets through: the page is reloaded while it is on its way.
  let uploads = 0;
  let holding: () => void = () => undefined;
  const held = new Promise<void>((resolve) => (holding = resolve));
  await page.route('**/upload/media/**', async (route) => {
    uploads += 1;
    if (uploads === 1) await route.continue();
    else holding();
  });
  await endLesson(page);
  await held;
  await page.unroute('**/upload/media/**');
  // The course's own route resumes its open lesson.
  await page.goto('/#/classroom/course-1001');
  await page.reload();
  await expect(page.getByTestId('end-lesson')).toBeVisible();
  // The end left the session paused, which halts the video at load: no recorder starts; the stored segments
  // wait for this end.
  await expect(page.getByTestId('camera-status')).toHaveText('录制已停止', { timeout: 20_000 });
  const before = (await segments(page)).length;
  await endLesson(page);
  await expectRecorded(cloud);
  const state = await cloud.state<MediaState>();
  expect(Object.keys(state.mediaSessions)).toHaveLength(1);
  expect(Object.values(state.mediaAssets)[0].parts).toBe(before);
  const creations = await requests(cloud, /^POST \/api\/student\/media\/sessions$/);
  expect(creations).toHaveLength(1);
  // The first part was committed before the reload: the second end only confirms it.
  const puts = await requests(cloud, /^PUT \/upload\/media\//);
  const sequences = puts.map((r) => state.mediaUploads[r.path.split('/').pop() ?? ''].sequence);
  expect(sequences.filter((n) => n === 0)).toHaveLength(1);
  expect(new Set(sequences).size).toBe(before);
  await expectCourseEnded(page);
});

test('a course that records no video shows the camera preview, stores no segment and submits without video', async ({
  page,
  cloud,
  openLesson,
}) => {
  await cloud.setState({ courseSwitches: { noVideo: ['course-1001'] } });
  await openLesson(page);
  await expect(page.getByTestId('camera-status')).toHaveText('摄像头预览', { timeout: 20_000 });
  // The picture is live: the preview plays the fake camera.
  await expect
    .poll(() => page.getByTestId('camera-preview').evaluate((v: HTMLVideoElement) => v.videoWidth), {
      timeout: 20_000,
    })
    .toBeGreaterThan(0);
  for (let i = 0; i < 3; i++) {
    await hidePageOnce(page);
    await page.waitForTimeout(1000);
  }
  expect(await segments(page)).toEqual([]);
  await expect(page.getByTestId('camera-status')).toHaveText('摄像头预览');

  await endLesson(page);
  await expectRecorded(cloud);
  const state = await cloud.state<MediaState>();
  expect(state.mediaSessions).toEqual({});
  expect(state.records.find((r) => r.course_id === 'course-1001')).toMatchObject({ skip_video: true, video: null });
  expect(await requests(cloud, /media|upload/)).toEqual([]);
  await expectCourseEnded(page);
});

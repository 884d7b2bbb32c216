// One lesson in two tabs of one browser, in Chromium with its fake camera against the stand-in cloud: the tab
// that opened it first owns it; the second says so and records, saves and sends nothing of it, so the cloud's
// video is the first tab's whole recording; and once the first tab closes, the second takes the lesson over
// from what the first stored and records on.
import type { BrowserContext, Page } from '@playwright/test';
import { drawStroke, expect, storedSessions, test, type CloudControl } from './fixtures';
import { cloudVideo, probeBytes, storedSeconds, storedVideo } from './stored-video';

interface MediaState {
  mediaAssets: Record<string, { id: string }>;
  records: { record_id: string; course_id: string; skip_video?: boolean }[];
  drafts: { byId: Record<string, { payload?: { whiteboard?: { strokes: unknown[] } } }> };
}
interface LessonSession {
  id: string;
  courseId: string;
  status: string;
  updatedAt: string;
  checkpoint: { strokes: unknown[] };
}

const COURSE = 'course-1001';
const ELSEWHERE = '本节课已在其他窗口打开';

// The fake camera answers after seconds, twice in the take-over, then the upload.
test.setTimeout(150_000);

/**
 * Keeps, in every page of the context, what each media recorder hands out as it came, and counts the writes
 * the page makes to its lesson database.
 */
async function watchPages(context: BrowserContext) {
  await context.addInitScript(() => {
    const w = window as unknown as { __qzRecorderRuns: Blob[][]; __qzLessonWrites: string[] };
    w.__qzRecorderRuns = [];
    w.__qzLessonWrites = [];
    const Original = window.MediaRecorder;
    window.MediaRecorder = class extends Original {
      constructor(stream: MediaStream, options?: MediaRecorderOptions) {
        super(stream, options);
        const run: Blob[] = [];
        w.__qzRecorderRuns.push(run);
        this.addEventListener('dataavailable', (event) => run.push(event.data));
      }
    };
    for (const method of ['put', 'add', 'delete', 'clear'] as const) {
      const original = IDBObjectStore.prototype[method] as (...args: unknown[]) => IDBRequest;
      (IDBObjectStore.prototype as unknown as Record<string, unknown>)[method] = function (
        this: IDBObjectStore,
        ...args: unknown[]
      ) {
        w.__qzLessonWrites.push(`${method} ${this.name}`);
        return original.apply(this, args);
      };
    }
  });
}

const lessonWrites = (page: Page) =>
  page.evaluate(() => (window as unknown as { __qzLessonWrites: string[] }).__qzLessonWrites);

function recorderRuns(page: Page): Promise<number[][]> {
  return page.evaluate(async () => {
    const runs = (window as unknown as { __qzRecorderRuns: Blob[][] }).__qzRecorderRuns;
    return Promise.all(runs.map(async (run) => Array.from(new Uint8Array(await new Blob(run).arrayBuffer()))));
  });
}

/** Every request of the page that would change something at the cloud (sign-in's refresh aside). */
function cloudWrites(page: Page): string[] {
  const seen: string[] = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (request.method() !== 'GET' && url.pathname.startsWith('/api/student/'))
      seen.push(`${request.method()} ${url.pathname}`);
  });
  return seen;
}

/** The page as the pupil would leave it in the background: hidden, then shown again. */
async function hideAndShow(page: Page) {
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: true }));
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
}

/** A second tab of the signed-in pupil: its session comes from the sign-in cookie, and it opens the lesson. */
async function secondTab(context: BrowserContext, beforeLoad: (page: Page) => void = () => undefined): Promise<Page> {
  const second = await context.newPage();
  beforeLoad(second);
  await second.goto('/');
  await expect(second).toHaveURL(new RegExp(`#/classroom/${COURSE}$`), { timeout: 20_000 });
  return second;
}

/** Ends the lesson and reads back the record and the video the cloud assembled from its parts. */
async function endAndFetch(page: Page, cloud: CloudControl) {
  await page.getByTestId('end-lesson').click();
  await page.getByRole('button', { name: '确认' }).click();
  await expect
    .poll(async () => (await cloud.state<MediaState>()).records.some((r) => r.course_id === COURSE), {
      timeout: 60_000,
    })
    .toBe(true);
  const state = await cloud.state<MediaState>();
  const records = state.records.filter((r) => r.course_id === COURSE);
  expect(records).toHaveLength(1);
  expect(records[0]).toMatchObject({ skip_video: false });
  const assets = Object.values(state.mediaAssets);
  expect(assets).toHaveLength(1);
  const video = await cloudVideo(page, assets[0].id);
  expect(video.kinds.sort()).toEqual(['audio', 'video']);
  expect(video.decodeErrors).toBe('');
  return { strokes: state.drafts.byId[records[0].record_id]?.payload?.whiteboard?.strokes, video };
}

test("a lesson opened in two tabs, recorded in the first: the second says so and stores nothing, and the cloud's video plays the first tab's whole recording", async ({
  page,
  context,
  cloud,
  openLesson,
}) => {
  await watchPages(context);
  await openLesson(page);
  await expect(page.getByTestId('camera-status')).toHaveText('录制中', { timeout: 30_000 });

  // Watched from its first request: whatever its load would send counts too.
  let sent: string[] = [];
  const second = await secondTab(context, (tab) => (sent = cloudWrites(tab)));
  await expect(second.getByTestId('classroom-elsewhere')).toContainText(ELSEWHERE);
  await expect(second.getByTestId('classroom-lesson')).toHaveCount(0);
  // Both tabs stay open while the first records; the second is sent to the background and back now and then.
  for (let i = 0; i < 5; i++) {
    await hideAndShow(second);
    await page.waitForTimeout(2000);
  }
  await drawStroke(page);

  const { strokes, video } = await endAndFetch(page, cloud);
  expect(strokes).toHaveLength(1);
  // The first tab's recording as its recorder wrote it, one file with its clock from zero: the cloud plays it all.
  const runs = await recorderRuns(page);
  expect(runs).toHaveLength(1);
  const recorded = probeBytes(runs[0], 'first-tab.webm');
  expect(video.seconds).toBeGreaterThan(recorded.seconds - 0.3);
  expect(video.seconds).toBeLessThan(recorded.seconds + 0.3);

  // The second tab started no recorder, wrote nothing to the lesson database and sent nothing to the cloud.
  await expect(second.getByTestId('classroom-elsewhere')).toContainText(ELSEWHERE);
  expect(await recorderRuns(second)).toEqual([]);
  expect(await lessonWrites(second)).toEqual([]);
  expect(sent).toEqual([]);
});

test('when the first tab closes, the second takes the lesson over from what the first stored and records on', async ({
  page,
  context,
  cloud,
  openLesson,
}) => {
  await watchPages(context);
  await openLesson(page);
  await expect(page.getByTestId('camera-status')).toHaveText('录制中', { timeout: 30_000 });
  await drawStroke(page);
  const lesson = async (from: Page) =>
    (await storedSessions<LessonSession>(from)).filter((s) => s.courseId === COURSE && s.status !== 'closed');
  await expect.poll(async () => (await lesson(page))[0]?.checkpoint.strokes.length, { timeout: 20_000 }).toBe(1);

  const second = await secondTab(context);
  await expect(second.getByTestId('classroom-elsewhere')).toContainText(ELSEWHERE);
  // The first tab stores what it records as it comes: a few seconds of it before it closes.
  await expect.poll(() => storedSeconds(page), { timeout: 30_000 }).toBeGreaterThan(3);
  const firstStored = probeBytes(await storedVideo(page), 'first-tab.webm').seconds;
  const [before] = await lesson(page);
  await page.close();

  await expect(second.getByTestId('classroom-lesson')).toBeVisible({ timeout: 20_000 });
  await expect(second.getByTestId('camera-status')).toHaveText('录制中', { timeout: 30_000 });
  // The same lesson goes on, with the first tab's stroke on its board.
  await expect
    .poll(async () => (await lesson(second)).map((s) => [s.id, s.updatedAt > before.updatedAt]), { timeout: 20_000 })
    .toEqual([[before.id, true]]);
  expect((await lesson(second))[0].checkpoint.strokes).toHaveLength(1);
  await second.waitForTimeout(6000);

  const { strokes, video } = await endAndFetch(second, cloud);
  expect(strokes).toHaveLength(1);
  // What the first tab stored and the second tab's run, one after the other on one clock.
  const secondRun = probeBytes((await recorderRuns(second))[0], 'second-tab.webm');
  expect(video.seconds).toBeGreaterThan(firstStored + secondRun.seconds - 0.3);
});

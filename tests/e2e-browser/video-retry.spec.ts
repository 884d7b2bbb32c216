// An end of a browser lesson that failed, and what follows it, in Chromium with its fake camera against the
// stand-in cloud: the lesson stays halted and saving through reloads and its next "结束" sends every recorded
// segment before any is deleted; a video given up at the end goes up on the next load and is then deleted; a
// lesson whose end failed is submitted after its class window has passed; a lesson whose record was taken but
// whose answer was lost is closed on the next load with its whole video; and a lesson whose end failed is found
// and ended on a later day, when its course has left today's list; a video complete in the cloud but left out of
// its record goes into that record before its segments are deleted; and the video of a lesson left without "结束"
// ages out on the cloud's clock once its class is over, while the lesson itself stays.
import type { Page } from '@playwright/test';
import { drawStroke, expect, test, type CloudControl } from './fixtures';
import { cloudVideo, probeBytes, storedVideo } from './stored-video';

interface StoredSegment {
  sequence: number;
  durationMs: number;
  size: number;
  uploadStatus?: string;
}
interface StoredSession {
  id: string;
  keptVideoSince?: string;
  courseId: string;
  status: string;
  serverSubmissionStatus?: string;
  serverRecordId?: string;
  checkpoint: { strokes: unknown[] };
  mediaUpload?: { status: string; serverSessionId: string };
}
interface MediaState {
  mediaSessions: Record<
    string,
    { status: string; record_id: string; parts: Record<string, { status: string; sequence: number }> }
  >;
  mediaAssets: Record<string, { id: string; parts: number; size: number }>;
  records: { record_id: string; course_id: string; skip_video?: boolean; video: { asset_id?: string } | null }[];
  drafts: { byId: Record<string, { payload?: { whiteboard?: { strokes: unknown[] } } }> };
}

const COURSE = 'course-1001';
const MIN = 60_000;
const DAY = 24 * 60 * MIN;

// The fake camera answers after seconds; a given-up part waits about 30 s before the video goes.
test.setTimeout(180_000);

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

const segments = async (page: Page) =>
  (await readStore<StoredSegment>(page, 'segments')).sort((a, b) => a.sequence - b.sequence);
const lessonSession = async (page: Page) =>
  (await readStore<StoredSession>(page, 'sessions')).find((s) => s.courseId === COURSE && s.status !== 'closed');

async function hidePageOnce(page: Page) {
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
  });
}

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

async function pressEnd(page: Page) {
  await page.getByTestId('end-lesson').click();
  await page.getByRole('button', { name: '确认' }).click();
}

/** The end fails with the reason shown; the pupil closes the alert and is still in the lesson. */
async function expectEndFailed(page: Page) {
  await expect(page.getByText('课堂数据仍保存在本机，可联网后继续提交。')).toBeVisible({ timeout: 30_000 });
  await page.getByRole('button', { name: '知道了' }).click();
  await expect(page.getByTestId('end-lesson')).toBeEnabled();
}

async function expectRecorded(cloud: CloudControl) {
  await expect
    .poll(async () => (await cloud.state<MediaState>()).records.some((r) => r.course_id === COURSE), {
      timeout: 60_000,
    })
    .toBe(true);
}

// Two conflicts in a row: the submission's own second try fails too, after the media went through.
const failNextSubmission = (cloud: CloudControl) => cloud.setState({ mediaSwitches: { submitConflict: 2 } });

test('after an end that failed with its video complete, reloads record nothing unseen and the next end loses no segment', async ({
  page,
  cloud,
  openLesson,
}) => {
  await openLesson(page);
  await recordSegments(page, 2);
  await failNextSubmission(cloud);
  await pressEnd(page);
  await expectEndFailed(page);
  const afterEnd = await lessonSession(page);
  expect(afterEnd).toMatchObject({ status: 'paused', serverSubmissionStatus: 'failed' });
  expect(afterEnd?.mediaUpload?.status).toBe('completed');
  const recorded = (await segments(page)).map((s) => s.sequence);

  // Two reloads, each given time for the autosave and the camera, with the page hidden now and then.
  for (let i = 0; i < 2; i++) {
    await page.reload();
    await expect(page.getByTestId('end-lesson')).toBeVisible({ timeout: 20_000 });
    await expect(page.getByTestId('camera-status')).toHaveText('录制已停止', { timeout: 20_000 });
    await drawStroke(page, 20 * i);
    for (let j = 0; j < 6; j++) {
      await hidePageOnce(page);
      await page.waitForTimeout(1000);
    }
    await expect.poll(async () => (await lessonSession(page))?.status).toBe('paused');
  }
  await expect(page.getByTestId('camera-status')).toHaveText('录制已停止');
  const stored = await segments(page);
  const before = stored.map((s) => s.sequence);
  expect(before).toEqual(recorded);
  // What the device holds plays this long: the recorder's own times, not the clock's, which a busy machine stretches.
  const recordedSeconds = probeBytes(await storedVideo(page), 'stored.webm').seconds;

  await pressEnd(page);
  await expectRecorded(cloud);
  const state = await cloud.state<MediaState>();
  const [media] = Object.values(state.mediaSessions);
  expect(media.status).toBe('completed');
  // Every segment this device recorded is a committed part of the lesson's one video.
  const committed = Object.values(media.parts)
    .filter((p) => p.status === 'committed')
    .map((p) => p.sequence)
    .sort((a, b) => a - b);
  expect(committed).toEqual(before);
  expect(state.records.find((r) => r.course_id === COURSE)?.video).not.toBeNull();
  // The video the cloud assembled plays to the end of what was recorded.
  const [asset] = Object.values(state.mediaAssets);
  const video = await cloudVideo(page, asset.id);
  expect(video.kinds.sort()).toEqual(['audio', 'video']);
  expect(video.decodeErrors).toBe('');
  expect(Math.abs(video.seconds - recordedSeconds)).toBeLessThan(0.3);
  // The strokes drawn after the failed end went with the record.
  const record = state.records.find((r) => r.course_id === COURSE)!;
  expect(state.drafts.byId[record.record_id]?.payload?.whiteboard?.strokes).toHaveLength(2);
  expect(await segments(page)).toEqual([]);
});

test('a video given up at the end goes up on the next load and is then deleted from the database', async ({
  page,
  cloud,
  openLesson,
}) => {
  await openLesson(page);
  await recordSegments(page, 2);
  await cloud.setState({ mediaSwitches: { failPart: { sequence: 1, times: 0 } } });
  await pressEnd(page);
  // The drop is ridden out with growing waits, shown as it goes.
  await expect(page.getByRole('status', { name: /第 2\/\d+ 段上传失败，4 秒后第 2 次重试…/ })).toBeVisible({
    timeout: 30_000,
  });
  await expectRecorded(cloud);
  let state = await cloud.state<MediaState>();
  expect(state.records.find((r) => r.course_id === COURSE)).toMatchObject({ skip_video: true, video: null });
  const kept = (await segments(page)).map((s) => s.sequence);
  expect(kept.length).toBeGreaterThanOrEqual(3);
  expect(Object.values(state.mediaSessions)[0].status).not.toBe('completed');

  // The network is back; the next load finishes the same media session and then deletes the segments.
  await cloud.setState({ mediaSwitches: { failPart: null } });
  await page.goto('/#/classroom');
  await page.reload();
  await expect.poll(async () => (await segments(page)).length, { timeout: 60_000 }).toBe(0);
  state = await cloud.state<MediaState>();
  expect(Object.keys(state.mediaSessions)).toHaveLength(1);
  const [media] = Object.values(state.mediaSessions);
  expect(media.status).toBe('completed');
  expect(
    Object.values(media.parts)
      .map((p) => p.sequence)
      .sort((a, b) => a - b),
  ).toEqual(kept);
  expect(Object.values(state.mediaAssets)[0].parts).toBe(kept.length);
});

test('a lesson whose end failed in class is submitted after its class window has passed', async ({
  page,
  cloud,
  openLesson,
}) => {
  // The in-class lesson (45 minutes, begun 5 minutes before the anchor) ends 50 s from now, and stays past.
  await cloud.setState({
    courses: { anchor: Date.now() - 40 * MIN + 50_000, hold: true },
    courseSwitches: { noVideo: [COURSE] },
  });
  await openLesson(page);
  await failNextSubmission(cloud);
  await pressEnd(page);
  await expectEndFailed(page);
  await drawStroke(page);

  await expect(page.getByTestId('time-chip')).toHaveText('本节课已结束', { timeout: 70_000 });
  await expect(page.getByTestId('talk-button')).toHaveCount(0);
  // After class, and after a reload at the start page's route, the lesson is still there to be ended.
  await page.reload();
  await expect(page).toHaveURL(new RegExp(`#/classroom/${COURSE}$`), { timeout: 20_000 });
  await expect(page.getByTestId('time-chip')).toHaveText('本节课已结束', { timeout: 20_000 });
  expect((await lessonSession(page))?.checkpoint.strokes).toHaveLength(1);
  await pressEnd(page);
  await expectRecorded(cloud);
  const state = await cloud.state<MediaState>();
  const record = state.records.find((r) => r.course_id === COURSE)!;
  expect(state.drafts.byId[record.record_id]?.payload?.whiteboard?.strokes).toHaveLength(1);
  await expect(page.getByTestId('end-lesson')).toHaveCount(0, { timeout: 20_000 });
});

test('a lesson whose record was taken but whose answer was lost, reloaded: one record, its whole video, no segment left', async ({
  page,
  cloud,
  openLesson,
}) => {
  await openLesson(page);
  await recordSegments(page, 2);
  // The video cannot be completed, so the record goes without it; the cloud takes the record and the answer is lost.
  await cloud.setState({ mediaSwitches: { failSessionComplete: 1, submitDropAnswer: 1 } });
  await pressEnd(page);
  await expectEndFailed(page);
  let state = await cloud.state<MediaState>();
  expect(state.records.filter((r) => r.course_id === COURSE)).toMatchObject([{ skip_video: true, video: null }]);
  expect(await lessonSession(page)).toMatchObject({ status: 'paused', serverSubmissionStatus: 'failed' });
  const kept = await segments(page);
  expect(kept.length).toBeGreaterThanOrEqual(2);

  // The start page's route, where the pupil was: with the record in the cloud there is nothing left to end.
  await page.reload();
  await expect.poll(async () => (await segments(page)).length, { timeout: 60_000 }).toBe(0);
  await expect(page).toHaveURL(/#\/classroom$/);
  await expect(page.getByTestId('end-lesson')).toHaveCount(0);

  state = await cloud.state<MediaState>();
  const records = state.records.filter((r) => r.course_id === COURSE);
  expect(records).toHaveLength(1);
  const media = Object.values(state.mediaSessions).filter((m) => m.record_id === records[0].record_id);
  expect(media.map((m) => m.status)).toEqual(['completed']);
  // The record's video is every segment this device kept, whole, and plays through.
  const assetId = records[0].video?.asset_id ?? '';
  expect(state.mediaAssets[assetId]).toMatchObject({
    parts: kept.length,
    size: kept.reduce((sum, s) => sum + s.size, 0),
  });
  const video = await cloudVideo(page, assetId);
  expect(video.kinds.sort()).toEqual(['audio', 'video']);
  expect(video.decodeErrors).toBe('');
  expect(video.seconds).toBeGreaterThan(0);
  const sessions = (await readStore<StoredSession>(page, 'sessions')).filter((s) => s.courseId === COURSE);
  expect(sessions.map((s) => [s.status, s.serverSubmissionStatus])).toEqual([['closed', 'submitted']]);
});

test('a lesson whose end failed is found and ended on a later day, its course gone from the list, with its strokes', async ({
  page,
  cloud,
  openLesson,
}) => {
  await cloud.setState({ courseSwitches: { noVideo: [COURSE] } });
  await openLesson(page);
  await drawStroke(page);
  await expect.poll(async () => (await lessonSession(page))?.checkpoint.strokes.length, { timeout: 20_000 }).toBe(1);
  await failNextSubmission(cloud);
  await pressEnd(page);
  await expectEndFailed(page);
  // Written after the failed end: kept on the device until the end goes through.
  await drawStroke(page, -60);
  await expect
    .poll(
      async () => {
        await hidePageOnce(page);
        return (await lessonSession(page))?.checkpoint.strokes.length;
      },
      { timeout: 20_000, intervals: [1000] },
    )
    .toBe(2);

  // The next day: the lesson has left today's list, and no lesson is in class.
  await cloud.setState({ courseSwitches: { noVideo: [COURSE], gone: [COURSE] } });
  await page.clock.install({ time: Date.now() + 24 * 60 * MIN });
  await page.goto('/#/classroom');
  await page.reload();
  await expect(page).toHaveURL(new RegExp(`#/classroom/${COURSE}$`), { timeout: 20_000 });
  await expect(page.getByTestId('time-chip')).toHaveText('本节课已结束', { timeout: 20_000 });
  await pressEnd(page);
  await expectRecorded(cloud);
  const state = await cloud.state<MediaState>();
  const records = state.records.filter((r) => r.course_id === COURSE);
  expect(records).toHaveLength(1);
  expect(state.drafts.byId[records[0].record_id]?.payload?.whiteboard?.strokes).toHaveLength(2);
  await expect(page.getByTestId('end-lesson')).toHaveCount(0, { timeout: 20_000 });
  expect((await readStore<StoredSession>(page, 'sessions')).find((s) => s.courseId === COURSE)?.status).toBe('closed');
});

for (const [name, switches] of [
  ['refused at the submission', { submitMediaRefusal: 1 }],
  ['whose completion answer was lost', { completeDropAnswer: 1 }],
] as const) {
  test(`a complete video ${name}, its record in without it: filed into the record, then its segments deleted`, async ({
    page,
    cloud,
    openLesson,
  }) => {
    await openLesson(page);
    await recordSegments(page, 2);
    await cloud.setState({ mediaSwitches: switches });
    await pressEnd(page);
    await expectRecorded(cloud);
    let state = await cloud.state<MediaState>();
    const record = state.records.find((r) => r.course_id === COURSE)!;
    expect(record.skip_video).toBe(true);
    const [media] = Object.values(state.mediaSessions);
    expect(media.status).toBe('completed');

    // Whether the next load is the end's own way back or this one, the segments go only into the record.
    await page.goto('/#/classroom');
    await page.reload();
    await expect.poll(async () => (await segments(page)).length, { timeout: 60_000 }).toBe(0);
    state = await cloud.state<MediaState>();
    const assetId = state.records.find((r) => r.record_id === record.record_id)?.video?.asset_id ?? '';
    expect(state.mediaAssets[assetId]).toMatchObject({ parts: Object.keys(media.parts).length });
    const video = await cloudVideo(page, assetId);
    expect(video.kinds.sort()).toEqual(['audio', 'video']);
    expect(video.decodeErrors).toBe('');
  });
}

test('a lesson left in class without "结束": after its class its video goes 7 days on by the cloud\'s clock, and the lesson stays', async ({
  page,
  cloud,
  openLesson,
}) => {
  await openLesson(page);
  await recordSegments(page, 2);
  const lesson = (await lessonSession(page))!;
  // The tab was closed in class. When the pupil comes back the class is over, and the cloud's clock a day on.
  await cloud.setState({ courses: { anchor: Date.now() - 60 * MIN, hold: true }, clock: { offsetMs: DAY } });
  await page.goto('/#/classroom');
  await page.reload();
  const stored = async () => (await readStore<StoredSession>(page, 'sessions')).find((s) => s.id === lesson.id);
  await expect.poll(async () => (await stored())?.keptVideoSince ?? '', { timeout: 30_000 }).not.toBe('');
  // Noted on the cloud's clock, not the device's.
  expect(Date.parse((await stored())!.keptVideoSince!)).toBeGreaterThan(Date.now() + DAY / 2);
  expect((await segments(page)).length).toBeGreaterThanOrEqual(2);

  // Eight days on by the cloud's clock, the device's unchanged: the video goes, unsent; the lesson and its draft stay.
  await cloud.setState({ clock: { offsetMs: 9 * DAY } });
  await page.reload();
  await expect.poll(async () => (await segments(page)).length, { timeout: 30_000 }).toBe(0);
  expect(await stored()).toMatchObject({ status: lesson.status, courseId: COURSE });
  const state = await cloud.state<MediaState>();
  expect(state.records.filter((r) => r.course_id === COURSE)).toEqual([]);
  expect(Object.keys(state.mediaSessions)).toEqual([]);
});

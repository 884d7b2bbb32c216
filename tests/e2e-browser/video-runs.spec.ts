// The browser lesson video across a reload, in Chromium with its fake camera: what was recorded before the
// reload is stored as it came, the recorder started again after it is joined on to the stored video, and the
// cloud assembles one WebM that ffprobe reads to the end of both runs, with its video and audio. A run that cannot
// be joined on (another picture size) is kept apart: neither the end nor a later load sends the runs as one video,
// and every run stays on the device.
import type { Page } from '@playwright/test';
import type { ProbedVideo } from '../../web/test/ffprobe';
import { expect, test, type CloudControl } from './fixtures';
import {
  cloudVideo,
  keepRecorderOutput,
  lastRecorderRun,
  probeBytes,
  storedSeconds,
  storedSegments,
  storedVideo,
} from './stored-video';

interface MediaState {
  mediaAssets: Record<string, { id: string; parts: number; mime_type: string }>;
  records: { course_id: string; skip_video?: boolean; video: unknown }[];
}

// Two runs of recording, each after a camera that takes seconds to answer, then the upload.
test.setTimeout(150_000);

const RUN_MS = 12_000;

/** Records for `ms` from the moment the overlay shows the recording. */
async function record(page: Page, ms: number) {
  await expect(page.getByTestId('camera-status')).toHaveText('录制中', { timeout: 30_000 });
  await page.waitForTimeout(ms);
}

/** Ends the lesson and plays the video the cloud assembled from its parts. */
async function endAndFetchVideo(page: Page, cloud: CloudControl): Promise<ProbedVideo> {
  await page.getByTestId('end-lesson').click();
  await page.getByRole('button', { name: '确认' }).click();
  await expect
    .poll(async () => (await cloud.state<MediaState>()).records.some((r) => r.course_id === 'course-1001'), {
      timeout: 60_000,
    })
    .toBe(true);
  const state = await cloud.state<MediaState>();
  expect(state.records.find((r) => r.course_id === 'course-1001')).toMatchObject({ skip_video: false });
  const assets = Object.values(state.mediaAssets);
  expect(assets).toHaveLength(1);
  const video = await cloudVideo(page, assets[0].id);
  expect(video.kinds.sort()).toEqual(['audio', 'video']);
  expect(video.decodeErrors).toBe('');
  for (const times of Object.values(video.times))
    expect(times.every((t, i) => i === 0 || t >= times[i - 1])).toBe(true);
  return video;
}

test('a reload after 12 s of recording, 12 s more and "结束": the cloud video plays about 24 s', async ({
  page,
  cloud,
  openLesson,
}) => {
  await openLesson(page);
  await record(page, RUN_MS);
  // The page goes without asking the recorder for anything: only what was stored as it came survives.
  await page.reload();
  await expect(page.getByTestId('classroom-lesson')).toBeVisible();
  await record(page, RUN_MS);
  const video = await endAndFetchVideo(page, cloud);
  // The recorder's last chunk before the reload (a few seconds at most) is lost; the rest of both runs plays.
  expect(video.seconds).toBeGreaterThan((2 * RUN_MS) / 1000 - 4);
  expect(video.seconds).toBeLessThan((2 * RUN_MS) / 1000 + 3);
  // Both runs' sound is there: the audio goes on past the first run's end.
  expect(Math.max(...video.times.audio)).toBeGreaterThan(RUN_MS / 1000 + 6);
});

test("a lesson resumed after a reload sends one video whose length is both runs'", async ({
  page,
  cloud,
  openLesson,
}) => {
  await keepRecorderOutput(page);
  await openLesson(page);
  await record(page, 6000);
  // The fake camera's first frames come late: a few seconds of the first run are stored before the reload.
  await expect.poll(() => storedSeconds(page), { timeout: 20_000 }).toBeGreaterThan(3);
  await page.reload();
  await expect(page.getByTestId('camera-status')).toHaveText('录制中', { timeout: 30_000 });
  // The new recorder has just started and handed out nothing yet: what is stored is the first run.
  const first = probeBytes(await storedVideo(page), 'first.webm');
  expect(first.kinds.sort()).toEqual(['audio', 'video']);
  expect(first.seconds).toBeGreaterThan(3);
  await page.waitForTimeout(8000);
  const video = await endAndFetchVideo(page, cloud);
  // The second run as its recorder wrote it, a file of its own with its clock from zero.
  const second = probeBytes(await lastRecorderRun(page), 'second.webm');
  expect(second.seconds).toBeGreaterThan(6);
  expect(video.seconds).toBeGreaterThan(first.seconds + second.seconds - 0.3);
  expect(video.seconds).toBeLessThan(first.seconds + second.seconds + 0.3);
  // The second run's sound plays after the first run's, on one clock.
  const later = video.times.audio.filter((t) => t > first.seconds);
  expect(later.length).toBeGreaterThan(second.times.audio.length - 5);
});

/** Tells the page it is hidden, so the running segment is stored at once. */
async function hidePageOnce(page: Page) {
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
  });
}

test('a run kept apart (another picture size after a reload), ended and reloaded: the cloud gets no video and every run stays on the device', async ({
  page,
  cloud,
  openLesson,
}) => {
  const warnings: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'warning') warnings.push(message.text());
  });
  await openLesson(page);
  await record(page, 4000);
  await expect.poll(() => storedSeconds(page), { timeout: 20_000 }).toBeGreaterThan(2);
  // After the reload the camera gives another picture size: the new run cannot be joined on to the stored one.
  await page.addInitScript(() => {
    const devices = navigator.mediaDevices;
    const original = devices.getUserMedia.bind(devices);
    devices.getUserMedia = (constraints) =>
      original({ ...constraints, video: { width: { exact: 320 }, height: { exact: 240 } } });
  });
  await page.reload();
  await record(page, 4000);
  await expect
    .poll(
      async () => {
        await hidePageOnce(page);
        return (await storedSegments(page)).some((s) => s.separateRun);
      },
      { timeout: 30_000, intervals: [1000] },
    )
    .toBe(true);
  // Each run plays on its own, sound and picture (a run cut by the reload, or still recording, ends where it was cut).
  const stored = await storedSegments(page);
  const apart = stored.findIndex((s) => s.separateRun);
  expect(apart).toBeGreaterThan(0);
  for (const [name, run] of [
    ['first.webm', stored.slice(0, apart)],
    ['second.webm', stored.slice(apart)],
  ] as const) {
    const video = probeBytes(
      run.flatMap((s) => s.bytes),
      name,
    );
    expect(video.kinds.sort()).toEqual(['audio', 'video']);
    expect(video.seconds).toBeGreaterThan(1);
  }

  const sweptSince = async (seen: number) =>
    expect.poll(() => warnings.slice(seen).some((w) => w.includes('补传')), { timeout: 30_000 }).toBe(true);
  const expectNothingSentAndEveryRunKept = async () => {
    const state = await cloud.state<MediaState & { mediaSessions: Record<string, unknown> }>();
    expect(state.mediaSessions).toEqual({});
    expect(state.mediaAssets).toEqual({});
    const kept = (await storedSegments(page)).filter((s) => s.sessionId === stored[0].sessionId);
    // The runs as stored before the end, the second one grown since by what the end stored of it.
    expect(kept.map((s) => s.sequence)).toEqual(expect.arrayContaining(stored.map((s) => s.sequence)));
    expect(kept.map((s) => [s.sequence, s.size, s.separateRun === true])).toEqual(
      ended.map((s) => [s.sequence, s.size, s.separateRun === true]),
    );
  };

  const atEnd = warnings.length;
  await page.getByTestId('end-lesson').click();
  await page.getByRole('button', { name: '确认' }).click();
  await expect
    .poll(async () => (await cloud.state<MediaState>()).records.some((r) => r.course_id === 'course-1001'), {
      timeout: 60_000,
    })
    .toBe(true);
  expect((await cloud.state<MediaState>()).records.find((r) => r.course_id === 'course-1001')).toMatchObject({
    skip_video: true,
    video: null,
  });
  // What the end left: every run, none of it sent.
  const ended = (await storedSegments(page)).filter((s) => s.sessionId === stored[0].sessionId);

  // The classroom page that follows the end (the course now ended, it waits for the next one) sweeps the kept
  // videos, and so does every load after it: each says what it did with this lesson's.
  await sweptSince(atEnd);
  await expectNothingSentAndEveryRunKept();
  const atReload = warnings.length;
  await page.reload();
  await sweptSince(atReload);
  await expectNothingSentAndEveryRunKept();
});

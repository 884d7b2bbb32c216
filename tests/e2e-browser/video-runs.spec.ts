// The browser lesson video across a reload, in Chromium with its fake camera: what was recorded before the
// reload is stored as it came, the recorder started again after it is joined on to the stored video, and the
// cloud assembles one WebM that ffprobe reads to the end of both runs, with its video and audio.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { probeWebm, type ProbedVideo } from '../../web/test/ffprobe';
import { expect, test, type CloudControl } from './fixtures';

interface MediaState {
  mediaAssets: Record<string, { id: string; parts: number; mime_type: string }>;
  records: { course_id: string; skip_video?: boolean; video: unknown }[];
}

// Two runs of recording, each after a camera that takes seconds to answer, then the upload.
test.setTimeout(150_000);

const RUN_MS = 12_000;

/** The bytes of every stored segment of the page's lesson database, in sequence order. */
function storedVideo(page: Page): Promise<number[]> {
  return page.evaluate(
    () =>
      new Promise<number[]>((resolve, reject) => {
        const open = indexedDB.open('qz-student-pwa-classroom', 2);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const all = db.transaction('segments').objectStore('segments').getAll();
          all.onerror = () => reject(all.error);
          all.onsuccess = async () => {
            db.close();
            const segments = (all.result as { sequence: number; blob: Blob }[]).sort((a, b) => a.sequence - b.sequence);
            const bytes = await new Blob(segments.map((s) => s.blob)).arrayBuffer();
            resolve(Array.from(new Uint8Array(bytes)));
          };
        };
      }),
  );
}

function probeBytes(bytes: Uint8Array | number[], name: string): ProbedVideo {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'video-runs-'));
  try {
    const file = path.join(dir, name);
    fs.writeFileSync(file, Buffer.from(bytes as Uint8Array));
    return probeWebm(file);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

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
  const served = await page.request.get(`/__control/media/${encodeURIComponent(assets[0].id)}`);
  expect(served.status()).toBe(200);
  const video = probeBytes(await served.body(), 'cloud.webm');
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

/** Keeps, in the page, a copy of everything each media recorder hands out, as it came from the recorder. */
async function keepRecorderOutput(page: Page) {
  await page.addInitScript(() => {
    const runs: Blob[][] = [];
    (window as unknown as { __qzRecorderRuns: Blob[][] }).__qzRecorderRuns = runs;
    const Original = window.MediaRecorder;
    window.MediaRecorder = class extends Original {
      constructor(stream: MediaStream, options?: MediaRecorderOptions) {
        super(stream, options);
        const run: Blob[] = [];
        runs.push(run);
        this.addEventListener('dataavailable', (event) => run.push(event.data));
      }
    };
  });
}

function lastRecorderRun(page: Page): Promise<number[]> {
  return page.evaluate(async () => {
    const runs = (window as unknown as { __qzRecorderRuns: Blob[][] }).__qzRecorderRuns;
    return Array.from(new Uint8Array(await new Blob(runs[runs.length - 1]).arrayBuffer()));
  });
}

test("a lesson resumed after a reload sends one video whose length is both runs'", async ({
  page,
  cloud,
  openLesson,
}) => {
  await keepRecorderOutput(page);
  await openLesson(page);
  await record(page, 6000);
  // The fake camera's first frames come late: a few seconds of the first run are stored before the reload.
  await expect
    .poll(async () => probeBytes(await storedVideo(page), 'before.webm').seconds, { timeout: 20_000 })
    .toBeGreaterThan(3);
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

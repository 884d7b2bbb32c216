// The lesson video as the browser's lesson database holds it, and ffprobe's reading of video bytes.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { expect, type Page } from '@playwright/test';
import { probeWebm, type ProbedVideo } from '../../web/test/ffprobe';

export interface StoredSegmentRecord {
  sessionId: string;
  sequence: number;
  size: number;
  separateRun?: boolean;
  bytes: number[];
}

/** Every stored segment of the lesson database with its bytes, in sequence order. */
export function storedSegments(page: Page): Promise<StoredSegmentRecord[]> {
  return page.evaluate(
    () =>
      new Promise<StoredSegmentRecord[]>((resolve, reject) => {
        const open = indexedDB.open('qz-student-pwa-classroom', 2);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const all = db.transaction('segments').objectStore('segments').getAll();
          all.onerror = () => reject(all.error);
          all.onsuccess = async () => {
            db.close();
            const segments = (
              all.result as { sessionId: string; sequence: number; size: number; separateRun?: boolean; blob: Blob }[]
            ).sort((a, b) => a.sequence - b.sequence);
            resolve(
              await Promise.all(
                segments.map(async (s) => ({
                  sessionId: s.sessionId,
                  sequence: s.sequence,
                  size: s.size,
                  ...(s.separateRun ? { separateRun: true } : {}),
                  bytes: Array.from(new Uint8Array(await s.blob.arrayBuffer())),
                })),
              ),
            );
          };
        };
      }),
  );
}

/** The bytes of every stored segment of the lesson database, in sequence order. */
export async function storedVideo(page: Page): Promise<number[]> {
  return (await storedSegments(page)).flatMap((s) => s.bytes);
}

/** ffprobe's reading of `bytes`, written to a file of that name for the while. */
export function probeBytes(bytes: Uint8Array | number[], name: string): ProbedVideo {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'stored-video-'));
  try {
    const file = path.join(dir, name);
    fs.writeFileSync(file, Buffer.from(bytes as Uint8Array));
    return probeWebm(file);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/**
 * How long the stored video plays; 0 while nothing playable is stored (the fake camera's first frames come late,
 * and until then what is stored is at most a header that ffprobe cannot read). For polling.
 */
export async function storedSeconds(page: Page): Promise<number> {
  const bytes = await storedVideo(page);
  if (bytes.length === 0) return 0;
  try {
    return probeBytes(bytes, 'stored.webm').seconds;
  } catch {
    return 0;
  }
}

/** The video the stand-in assembled for a media asset, as ffprobe reads it. */
export async function cloudVideo(page: Page, assetId: string): Promise<ProbedVideo> {
  const served = await page.request.get(`/__control/media/${encodeURIComponent(assetId)}`);
  expect(served.status()).toBe(200);
  return probeBytes(await served.body(), 'cloud.webm');
}

/** Keeps, in the page, a copy of everything each media recorder hands out, as it came from the recorder. */
export async function keepRecorderOutput(page: Page) {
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

/** The bytes the page's last media recorder handed out (see `keepRecorderOutput`). */
export function lastRecorderRun(page: Page): Promise<number[]> {
  return page.evaluate(async () => {
    const runs = (window as unknown as { __qzRecorderRuns: Blob[][] }).__qzRecorderRuns;
    return Array.from(new Uint8Array(await new Blob(runs[runs.length - 1]).arrayBuffer()));
  });
}

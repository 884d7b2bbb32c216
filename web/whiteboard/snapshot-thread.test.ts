import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PicturePlan } from './snapshot-picture';
import type { PictureJob } from './snapshot-worker';
import { strokeOf } from './test-strokes';

// The page's own painting is watched, not run: the test's document has no 2D canvas.
const painted: { points: number; xy: number[] }[] = [];
vi.mock('./snapshot-picture', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./snapshot-picture')>();
  return {
    ...actual,
    paintPicture: (_surface: unknown, _image: unknown, plan: PicturePlan) => {
      painted.push({ points: plan.ink.counts.reduce((a, b) => a + b, 0), xy: [...plan.ink.xy] });
      return null;
    },
  };
});

/** The picture thread as the page sees it: jobs arrive as a real transfer would leave them. */
class FakeThread {
  static made: FakeThread[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onmessageerror: (() => void) | null = null;
  onerror: (() => void) | null = null;
  jobs: PictureJob[] = [];
  terminated = false;
  constructor() {
    FakeThread.made.push(this);
  }
  postMessage(job: PictureJob, transfer: Transferable[]) {
    this.jobs.push(structuredClone(job, { transfer }));
  }
  terminate() {
    this.terminated = true;
  }
  answer(url: string | null, id = this.jobs.at(-1)!.id) {
    this.onmessage?.({ data: { id, url } });
  }
}

async function freshSnapshot() {
  vi.resetModules();
  return import('./snapshot');
}

function source() {
  const canvas = document.createElement('canvas');
  canvas.width = 400;
  canvas.height = 300;
  const pageStrokes = [
    strokeOf('pen', [
      [10, 20],
      [30, 40],
    ]),
  ];
  return { canvas, ratio: 1, page: { asset: null, pageKey: 'blank:1' }, pageStrokes, backgroundRect: null };
}

beforeEach(() => {
  painted.length = 0;
  FakeThread.made = [];
  vi.stubGlobal('Worker', FakeThread);
  vi.stubGlobal('OffscreenCanvas', class {});
  vi.stubGlobal('createImageBitmap', vi.fn());
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the picture thread', () => {
  it('the page still paints the ink when the thread answers without a picture', async () => {
    const { renderSnapshotImage } = await freshSnapshot();
    const picture = renderSnapshotImage(source());
    await vi.waitFor(() => expect(FakeThread.made[0]?.jobs).toHaveLength(1));
    const thread = FakeThread.made[0]!;
    expect(thread.jobs[0]!.plan.ink.xy).toHaveLength(4);
    thread.answer(null);
    await expect(picture).resolves.toBe('');
    expect(painted).toHaveLength(1);
    expect(painted[0]!.points).toBe(2);
    expect(painted[0]!.xy).toEqual([10, 20, 30, 40]);
  });
});

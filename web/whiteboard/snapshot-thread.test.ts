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

const LIMIT = 10_000;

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

  it.each([
    ['never answers', (t: FakeThread) => void t, LIMIT],
    ['cannot read a reply', (t: FakeThread) => t.onmessageerror?.(), 0],
    ['could not read the job', (t: FakeThread) => t.onmessage?.({ data: { id: null, url: null } }), 0],
  ])('a thread that %s hands the job to the page and a fresh thread takes the next', async (_, fault, wait) => {
    vi.useFakeTimers();
    const { renderSnapshotImage, PICTURE_THREAD_LIMIT_MS } = await freshSnapshot();
    expect(PICTURE_THREAD_LIMIT_MS).toBe(LIMIT);
    let settled = false;
    const picture = renderSnapshotImage(source()).then((url) => ((settled = true), url));
    await vi.advanceTimersByTimeAsync(0);
    const first = FakeThread.made[0]!;
    expect(first.jobs).toHaveLength(1);
    fault(first);
    if (wait > 0) {
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
    } else await vi.advanceTimersByTimeAsync(0);
    await expect(picture).resolves.toBe('');
    expect(painted.map((p) => p.points)).toEqual([2]);
    expect(first.terminated).toBe(true);

    const next = renderSnapshotImage(source());
    await vi.advanceTimersByTimeAsync(0);
    expect(FakeThread.made).toHaveLength(2);
    FakeThread.made[1]!.answer('data:image/png;base64,AA==');
    await expect(next).resolves.toBe('data:image/png;base64,AA==');
  });

  it('the thread answers a job it could not read, so the page need not wait for its limit', async () => {
    vi.resetModules();
    const post = vi.spyOn(self, 'postMessage').mockImplementation(() => undefined);
    await import('./snapshot-worker');
    (self as unknown as { onmessageerror: (e: MessageEvent) => void }).onmessageerror(new MessageEvent('messageerror'));
    expect(post).toHaveBeenCalledWith({ id: null, url: null });
    post.mockRestore();
  });
});

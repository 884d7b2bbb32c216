// The board snapshot for the AI: the current page's identity and counts at once, and a picture of the page
// cropped to the handwriting, with the ink drawn again over a dark halo so thin coloured strokes stay legible,
// encoded under a fixed size budget. The picture is made only when an analysis sends it, and off the page's
// thread where the browser can: redrawing and encoding a full page would otherwise freeze the pen for seconds.
import { snapshotCrop } from './snapshot-geometry';
import { boardFingerprint } from './snapshot-fingerprint';
import {
  encodeLadder,
  packInk,
  paintPicture,
  type PictureContext,
  type PicturePlan,
  type PictureSurface,
} from './snapshot-picture';
import type { PictureJob, PictureReply } from './snapshot-worker';
import type { Rect } from './surface';
import type { BoardAnalysisSnapshot, BoardPageInfo, WhiteboardStroke } from './types';

export { SNAPSHOT_BUDGET } from './snapshot-picture';

export interface SnapshotSource {
  /** The visible canvas, which shows background and ink. */
  canvas: HTMLCanvasElement | null;
  /** Device pixel ratio last applied to it. */
  ratio: number;
  page: BoardPageInfo;
  /** Strokes of the current page, in list order. */
  pageStrokes: readonly WhiteboardStroke[];
  /** Where the background picture is drawn, or null when there is none or it is still decoding. */
  backgroundRect: Rect | null;
}

/** The page thread's canvases, encoded by the browser's asynchronous encoder. */
const pageSurface: PictureSurface<HTMLCanvasElement> = {
  white(width, height) {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    // Drawn once and then read whole by the encoder: a canvas kept in main memory spares the read back from the
    // graphics device, which on a software GL costs more than all the drawing.
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (!ctx) return null;
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, width, height);
    return [canvas, ctx as PictureContext];
  },
  encode: (canvas, type, quality) =>
    new Promise((resolve, reject) =>
      canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('canvas encoding failed'))), type, quality),
    ),
};

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

// The picture thread, started on first use; null where the browser has no offscreen canvas or the thread
// failed, and the page's thread paints instead.
let worker: Worker | null | undefined;
let nextJob = 1;
const waiting = new Map<number, (url: string | null) => void>();

/** How long a job may take in the picture thread before the page's thread paints it instead. */
export const PICTURE_THREAD_LIMIT_MS = 10_000;

/** Ends the thread and hands every job it still holds to the page's thread; `next` is what later jobs use. */
function dropThread(next: null | undefined) {
  worker?.terminate();
  worker = next;
  const stranded = [...waiting.values()];
  waiting.clear();
  for (const give of stranded) give(null);
}

function pictureThread(): Worker | null {
  if (worker !== undefined) return worker;
  if (
    typeof Worker === 'undefined' ||
    typeof OffscreenCanvas === 'undefined' ||
    typeof createImageBitmap !== 'function'
  )
    return (worker = null);
  try {
    worker = new Worker(new URL('./snapshot-worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return (worker = null);
  }
  worker.onmessage = (event: MessageEvent<PictureReply>) => {
    const { id, url } = event.data;
    // A job the thread could not read cannot be told apart from the others: they all go to the page's thread.
    if (id === null) return dropThread(undefined);
    waiting.get(id)?.(url);
    waiting.delete(id);
  };
  // A reply that cannot be read would leave its job waiting for ever; which job it was is unknown.
  worker.onmessageerror = () => dropThread(undefined);
  // The thread cannot run here: what it was asked goes to the page's thread, and so does everything later.
  worker.onerror = () => dropThread(null);
  return worker;
}

async function inPictureThread(thread: Worker, canvas: HTMLCanvasElement, from: Rect | null, plan: PicturePlan) {
  const board = from && (await createImageBitmap(canvas, from.x, from.y, from.width, from.height));
  return new Promise<string | null>((resolve) => {
    const id = nextJob++;
    const timer = setTimeout(() => {
      // A thread that never answers would hold this analysis, and every later one, for good: a fresh thread
      // takes the next job.
      if (waiting.has(id) && worker === thread) dropThread(undefined);
    }, PICTURE_THREAD_LIMIT_MS);
    waiting.set(id, (url) => {
      clearTimeout(timer);
      resolve(url);
    });
    // The ink goes over as a copy: a transferred array is emptied here, and the page's thread may still have to
    // paint the picture itself when the thread gives up.
    const ink = { ...plan.ink, xy: plan.ink.xy.slice() };
    const job: PictureJob = { id, board, plan: { ...plan, ink } };
    thread.postMessage(job, board ? [board, ink.xy.buffer] : [ink.xy.buffer]);
  });
}

/** The snapshot's picture as a data URL, or an empty text when none can be made. */
export async function renderSnapshotImage(source: SnapshotSource): Promise<string> {
  const { canvas, ratio } = source;
  if (!canvas || canvas.width === 0 || canvas.height === 0) return '';
  const surface = { x: 0, y: 0, width: canvas.width / ratio, height: canvas.height / ratio };
  const { crop, scale, hasInk } = snapshotCrop(source.pageStrokes, source.backgroundRect, surface);
  const plan: PicturePlan = {
    width: Math.max(1, Math.round(crop.width * scale)),
    height: Math.max(1, Math.round(crop.height * scale)),
    crop,
    scale,
    // Erased ink is drawn again too: eraser strokes are not replayed.
    ink: packInk(hasInk ? source.pageStrokes.filter((s) => s.tool !== 'eraser' && s.points.length > 0) : []),
    pngFirst: hasInk && source.page.asset === null,
  };
  const from = {
    x: Math.round(crop.x * ratio),
    y: Math.round(crop.y * ratio),
    width: Math.max(1, Math.round(crop.width * ratio)),
    height: Math.max(1, Math.round(crop.height * ratio)),
  };
  // Without a background picture the visible canvas shows nothing but the ink, which is drawn again, wider, on
  // top: then the page's pixels are not copied at all, which on a large canvas costs the page's thread most.
  const shown = source.backgroundRect ? from : null;
  const thread = pictureThread();
  if (thread) {
    const url = await inPictureThread(thread, canvas, shown, plan);
    if (url !== null) return url;
  }
  const out = paintPicture(pageSurface, shown && { image: canvas, from: shown }, plan);
  if (!out) return '';
  return readAsDataUrl(await encodeLadder(out, plan.pngFirst, pageSurface));
}

export function takeSnapshot(source: SnapshotSource): BoardAnalysisSnapshot {
  const { page, pageStrokes } = source;
  let picture: Promise<string> | null = null;
  const snapshot: BoardAnalysisSnapshot = {
    fingerprint: boardFingerprint(page.pageKey, pageStrokes, page.asset),
    strokeCount: pageStrokes.length,
    assetCount: page.asset ? 1 : 0,
    imageDataUrl: '',
    // The snapshot never fails: without a picture the rest of it still tells the AI what is on the page.
    picture: () => (picture ??= renderSnapshotImage(source).catch(() => '')),
    pageKey: page.pageKey,
  };
  if (page.page !== undefined) snapshot.page = page.page;
  if (page.fileName !== undefined) snapshot.fileName = page.fileName;
  return snapshot;
}

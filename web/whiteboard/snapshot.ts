// The board snapshot for the AI: the current page's identity and counts, and a picture of the page cropped to
// the handwriting, with the ink drawn again over a dark halo so thin coloured strokes stay legible, encoded
// under a fixed size budget.
import { drawStroke } from './draw-stroke';
import { snapshotCrop } from './snapshot-geometry';
import { boardFingerprint } from './snapshot-fingerprint';
import type { Rect } from './surface';
import type { BoardAnalysisSnapshot, BoardPageInfo, WhiteboardStroke } from './types';

export const SNAPSHOT_BUDGET = 2_400_000;
const JPEG_QUALITIES = [0.92, 0.86, 0.78, 0.68, 0.58];
const DOWNSCALE_FACTORS = [0.82, 0.68, 0.54];
const HALO_COLOUR = '#111827';
const HALO_ALPHA = 0.35;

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

function whiteCanvas(width: number, height: number): [HTMLCanvasElement, CanvasRenderingContext2D] | null {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  // Drawn once and then read whole by the encoder: a canvas kept in main memory spares the read back from the
  // graphics device, which on a software GL costs more than all the drawing.
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return null;
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, width, height);
  return [canvas, ctx];
}

/** The first JPEG quality within the budget; else the last (smallest) attempt, marked as over. */
function jpegWithin(canvas: HTMLCanvasElement): { url: string; fits: boolean } {
  let url = '';
  for (const quality of JPEG_QUALITIES) {
    url = canvas.toDataURL('image/jpeg', quality);
    if (url.length <= SNAPSHOT_BUDGET) return { url, fits: true };
  }
  return { url, fits: false };
}

export function encodeSnapshot(canvas: HTMLCanvasElement, pngFirst: boolean): string {
  if (pngFirst) {
    const png = canvas.toDataURL('image/png');
    if (png.length <= SNAPSHOT_BUDGET) return png;
  }
  let attempt = jpegWithin(canvas);
  for (const factor of DOWNSCALE_FACTORS) {
    if (attempt.fits) break;
    const width = Math.max(1, Math.round(canvas.width * factor));
    const made = whiteCanvas(width, Math.max(1, Math.round(canvas.height * factor)));
    if (!made) break;
    const [small, ctx] = made;
    ctx.drawImage(canvas, 0, 0, small.width, small.height);
    attempt = jpegWithin(small);
  }
  // Over the budget even at the smallest size: the smallest picture is still better than none.
  return attempt.url;
}

function redrawInk(ctx: CanvasRenderingContext2D, strokes: readonly WhiteboardStroke[], crop: Rect, scale: number) {
  ctx.setTransform(scale, 0, 0, scale, -crop.x * scale, -crop.y * scale);
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  for (const stroke of strokes) {
    if (stroke.tool === 'eraser' || stroke.points.length === 0) continue;
    ctx.globalAlpha = HALO_ALPHA;
    drawStroke(ctx, { ...stroke, color: HALO_COLOUR, width: Math.max(stroke.width + 1, 5) });
    ctx.globalAlpha = 1;
    drawStroke(ctx, { ...stroke, width: Math.max(stroke.width, 3) });
  }
}

export function renderSnapshotImage(source: SnapshotSource): string {
  const { canvas, ratio } = source;
  if (!canvas || canvas.width === 0 || canvas.height === 0) return '';
  const surface = { x: 0, y: 0, width: canvas.width / ratio, height: canvas.height / ratio };
  const { crop, scale, hasInk } = snapshotCrop(source.pageStrokes, source.backgroundRect, surface);
  const made = whiteCanvas(Math.max(1, Math.round(crop.width * scale)), Math.max(1, Math.round(crop.height * scale)));
  if (!made) return '';
  const [out, ctx] = made;
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(
    canvas,
    Math.round(crop.x * ratio),
    Math.round(crop.y * ratio),
    Math.max(1, Math.round(crop.width * ratio)),
    Math.max(1, Math.round(crop.height * ratio)),
    0,
    0,
    out.width,
    out.height,
  );
  if (hasInk) redrawInk(ctx, source.pageStrokes, crop, scale);
  return encodeSnapshot(out, hasInk && source.page.asset === null);
}

function safeImage(source: SnapshotSource): string {
  try {
    return renderSnapshotImage(source);
  } catch {
    // The snapshot never fails: without a picture the rest of it still tells the AI what is on the page.
    return '';
  }
}

export function takeSnapshot(source: SnapshotSource): BoardAnalysisSnapshot {
  const { page, pageStrokes } = source;
  const snapshot: BoardAnalysisSnapshot = {
    fingerprint: boardFingerprint(page.pageKey, pageStrokes, page.asset),
    strokeCount: pageStrokes.length,
    assetCount: page.asset ? 1 : 0,
    imageDataUrl: safeImage(source),
    pageKey: page.pageKey,
  };
  if (page.page !== undefined) snapshot.page = page.page;
  if (page.fileName !== undefined) snapshot.fileName = page.fileName;
  return snapshot;
}

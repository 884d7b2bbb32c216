// How the snapshot's picture is painted and encoded, on whichever thread makes it: the cropped board drawn
// enlarged onto a white canvas, the ink drawn again over a dark halo, then the encode ladder under the size
// budget. The encoders are the canvas's asynchronous ones, so the length of each attempt's data URL is known
// from its size and only the chosen one is ever turned into text.
import { drawStroke, type InkStroke, type StrokeContext } from './draw-stroke';
import type { Rect } from './surface';

export const SNAPSHOT_BUDGET = 2_400_000;
const JPEG_QUALITIES = [0.92, 0.86, 0.78, 0.68, 0.58];
const DOWNSCALE_FACTORS = [0.82, 0.68, 0.54];
const HALO_COLOUR = '#111827';
const HALO_ALPHA = 0.35;

/** The drawing a picture needs, common to a page canvas and an offscreen one. */
export type PictureContext = StrokeContext &
  Pick<
    CanvasRenderingContext2D,
    'fillStyle' | 'fillRect' | 'drawImage' | 'setTransform' | 'globalAlpha' | 'imageSmoothingEnabled'
  > & { imageSmoothingQuality: ImageSmoothingQuality };

export interface PictureCanvas {
  readonly width: number;
  readonly height: number;
}

/** A thread's canvases: a white one of a size, and its encoder. */
export interface PictureSurface<C extends PictureCanvas> {
  white(width: number, height: number): [C, PictureContext] | null;
  encode(canvas: C, type: string, quality?: number): Promise<Blob>;
}

/** What the thread that paints the picture is told. */
export interface PicturePlan {
  /** Picture size in pixels. */
  width: number;
  height: number;
  /** The part of the surface shown, in CSS pixels, and its enlargement. */
  crop: Rect;
  scale: number;
  /** Ink strokes to draw again (no erasers, none without points), in list order. */
  ink: PackedInk;
  pngFirst: boolean;
}

/**
 * Strokes in a form that crosses to another thread without a copy per point: the coordinates of all points in
 * one array (x, y, x, y, ...), `counts` points per stroke.
 */
export interface PackedInk {
  tools: InkStroke['tool'][];
  colors: string[];
  widths: number[];
  counts: number[];
  xy: Float64Array;
}

export function packInk(strokes: readonly InkStroke[]): PackedInk {
  let total = 0;
  for (const s of strokes) total += s.points.length;
  const ink: PackedInk = { tools: [], colors: [], widths: [], counts: [], xy: new Float64Array(total * 2) };
  let at = 0;
  for (const s of strokes) {
    ink.tools.push(s.tool);
    ink.colors.push(s.color);
    ink.widths.push(s.width);
    ink.counts.push(s.points.length);
    for (const p of s.points) {
      ink.xy[at++] = p.x;
      ink.xy[at++] = p.y;
    }
  }
  return ink;
}

export function unpackInk(ink: PackedInk): InkStroke[] {
  const strokes: InkStroke[] = [];
  let at = 0;
  ink.counts.forEach((count, i) => {
    const points = [];
    for (let p = 0; p < count; p++, at += 2) points.push({ x: ink.xy[at], y: ink.xy[at + 1], t: 0 });
    strokes.push({ tool: ink.tools[i], color: ink.colors[i], width: ink.widths[i], points });
  });
  return strokes;
}

/** Length of the data URL text of an encoded picture. */
export function dataUrlLength(blob: Blob): number {
  return `data:${blob.type};base64,`.length + 4 * Math.ceil(blob.size / 3);
}

function redrawInk(ctx: PictureContext, plan: PicturePlan) {
  const { crop, scale } = plan;
  ctx.setTransform(scale, 0, 0, scale, -crop.x * scale, -crop.y * scale);
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  for (const stroke of unpackInk(plan.ink)) {
    ctx.globalAlpha = HALO_ALPHA;
    drawStroke(ctx, { ...stroke, color: HALO_COLOUR, width: Math.max(stroke.width + 1, 5) });
    ctx.globalAlpha = 1;
    drawStroke(ctx, { ...stroke, width: Math.max(stroke.width, 3) });
  }
}

/**
 * The picture's canvas: white, the region `from` of the board's image (device pixels) drawn over all of it, the
 * ink again on top. Null without a drawing context.
 */
export function paintPicture<C extends PictureCanvas>(
  surface: PictureSurface<C>,
  board: { image: CanvasImageSource; from: Rect } | null,
  plan: PicturePlan,
): C | null {
  const made = surface.white(plan.width, plan.height);
  if (!made) return null;
  const [out, ctx] = made;
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  if (board) {
    const { image, from } = board;
    ctx.drawImage(image, from.x, from.y, from.width, from.height, 0, 0, plan.width, plan.height);
  }
  if (plan.ink.counts.length > 0) redrawInk(ctx, plan);
  return out;
}

async function jpegWithin<C extends PictureCanvas>(
  canvas: C,
  surface: PictureSurface<C>,
): Promise<{ blob: Blob; fits: boolean }> {
  let blob: Blob | null = null;
  for (const quality of JPEG_QUALITIES) {
    blob = await surface.encode(canvas, 'image/jpeg', quality);
    if (dataUrlLength(blob) <= SNAPSHOT_BUDGET) return { blob, fits: true };
  }
  return { blob: blob!, fits: false };
}

/**
 * PNG when asked first and within the budget; else the first JPEG quality within it; else the same at 0.82,
 * 0.68 and 0.54 of the size, each from the full canvas; else the smallest attempt, over the budget or not.
 */
export async function encodeLadder<C extends PictureCanvas>(
  canvas: C,
  pngFirst: boolean,
  surface: PictureSurface<C>,
): Promise<Blob> {
  if (pngFirst) {
    const png = await surface.encode(canvas, 'image/png');
    if (dataUrlLength(png) <= SNAPSHOT_BUDGET) return png;
  }
  let attempt = await jpegWithin(canvas, surface);
  for (const factor of DOWNSCALE_FACTORS) {
    if (attempt.fits) break;
    const made = surface.white(
      Math.max(1, Math.round(canvas.width * factor)),
      Math.max(1, Math.round(canvas.height * factor)),
    );
    if (!made) break;
    const [small, ctx] = made;
    ctx.drawImage(canvas as unknown as CanvasImageSource, 0, 0, small.width, small.height);
    attempt = await jpegWithin(small, surface);
  }
  return attempt.blob;
}

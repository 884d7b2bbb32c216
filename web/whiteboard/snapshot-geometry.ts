// The part of the surface a board snapshot shows: the handwriting with a margin and a minimum size, or, without
// ink, the background picture's rectangle or the whole surface; and how much it is enlarged.
import type { Rect } from './surface';
import type { WhiteboardStroke } from './types';

export const MIN_CROP_WIDTH = 520;
export const MIN_CROP_HEIGHT = 520 * 0.62;
export const MAX_INK_SCALE = 3.2;
export const MAX_PICTURE_SIDE = 1800;

/** Boxes of the ink strokes' points, each grown by max(8, 2 × width); erasers leave no ink to frame. */
export function inkBounds(strokes: readonly WhiteboardStroke[]): Rect | null {
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const stroke of strokes) {
    if (stroke.tool === 'eraser' || stroke.points.length === 0) continue;
    const pad = Math.max(8, 2 * stroke.width);
    for (const p of stroke.points) {
      left = Math.min(left, p.x - pad);
      top = Math.min(top, p.y - pad);
      right = Math.max(right, p.x + pad);
      bottom = Math.max(bottom, p.y + pad);
    }
  }
  return left === Infinity ? null : { x: left, y: top, width: right - left, height: bottom - top };
}

export function clampRect(r: Rect, frame: Rect): Rect {
  const left = Math.max(frame.x, Math.min(r.x, frame.x + frame.width));
  const top = Math.max(frame.y, Math.min(r.y, frame.y + frame.height));
  const right = Math.max(left, Math.min(r.x + r.width, frame.x + frame.width));
  const bottom = Math.max(top, Math.min(r.y + r.height, frame.y + frame.height));
  return { x: left, y: top, width: Math.max(1, right - left), height: Math.max(1, bottom - top) };
}

export function growRect(r: Rect, margin: number, frame: Rect): Rect {
  const grown = { x: r.x - margin, y: r.y - margin, width: r.width + 2 * margin, height: r.height + 2 * margin };
  return clampRect(grown, frame);
}

/** Centred on the rectangle; near an edge the clamping may leave it smaller, and it is not shifted back inside. */
export function ensureMinSize(r: Rect, minWidth: number, minHeight: number, frame: Rect): Rect {
  const width = Math.min(frame.width, Math.max(r.width, minWidth));
  const height = Math.min(frame.height, Math.max(r.height, minHeight));
  const cx = r.x + r.width / 2;
  const cy = r.y + r.height / 2;
  return clampRect({ x: cx - width / 2, y: cy - height / 2, width, height }, frame);
}

export interface SnapshotCrop {
  crop: Rect;
  scale: number;
  hasInk: boolean;
}

export function snapshotCrop(
  strokes: readonly WhiteboardStroke[],
  background: Rect | null,
  surface: Rect,
): SnapshotCrop {
  const ink = inkBounds(strokes);
  let crop: Rect;
  if (ink) {
    const margin = Math.max(48, Math.round(Math.max(surface.width, surface.height) * 0.045));
    crop = ensureMinSize(growRect(ink, margin, surface), MIN_CROP_WIDTH, MIN_CROP_HEIGHT, surface);
  } else {
    crop = clampRect(background ?? surface, surface);
  }
  const scale = Math.min(ink ? MAX_INK_SCALE : 1, MAX_PICTURE_SIDE / Math.max(crop.width, crop.height));
  return { crop, scale, hasInk: ink !== null };
}

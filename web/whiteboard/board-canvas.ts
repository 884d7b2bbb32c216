// Painting the board. A full redraw paints the background picture on the visible canvas, the current page's strokes
// on the off-screen ink layer, then copies the layer over the picture, so the eraser only ever removes ink. The
// committed strokes are also kept on a layer of their own, so that while a stroke is drawn a pointer move repaints
// the picture, that layer and the one stroke in progress: its cost does not grow with the strokes on the page.
// A pointer move touches only the area around its new piece of stroke: that area is composed off screen and copied
// into the same area of the visible canvas, so the engine repaints that area alone (without a GPU a repaint of the
// whole board costs a frame or more).
import { drawStroke, strokeOutlines } from './draw-stroke';
import { isStrokeOnPage } from './pages';
import type { Outline } from './shapes';
import { containRect, type Rect, type Size } from './surface';
import { isTwoPointTool } from './tools';
import type { WhiteboardStroke } from './types';

export interface BoardLayers {
  visible: HTMLCanvasElement;
  ink: HTMLCanvasElement;
  /** The committed ink of the page, without the stroke in progress; filled by every full redraw. */
  committed?: HTMLCanvasElement;
  /** Where an eraser move over a picture is composed; sized on first use. */
  scratch?: HTMLCanvasElement;
  /** Device pixel ratio the backing stores were sized with. */
  ratio: number;
  /** Surface size in CSS pixels. */
  size: Size;
}

export interface BoardScene {
  /** A decoded background picture, or null (none, or still decoding). */
  picture: (CanvasImageSource & { width: number; height: number }) | null;
  strokes: readonly WhiteboardStroke[];
  drawing: WhiteboardStroke | null;
  pageKey: string;
}

/** What the committed layer shows: the stroke list it was painted from and the page. */
export interface CommittedInk {
  strokes: readonly WhiteboardStroke[];
  pageKey: string;
}

/** Clears a canvas of the board's size and paints the background picture, fitted, into it. */
function paintPicture(view: CanvasRenderingContext2D, layers: BoardLayers, scene: BoardScene): void {
  const { ratio, size } = layers;
  view.setTransform(ratio, 0, 0, ratio, 0, 0);
  view.globalCompositeOperation = 'source-over';
  view.globalAlpha = 1;
  view.clearRect(0, 0, size.width, size.height);
  const picture = scene.picture;
  if (picture && picture.width > 0 && picture.height > 0) {
    const fit = containRect({ width: picture.width, height: picture.height }, size);
    view.drawImage(picture, fit.x, fit.y, fit.width, fit.height);
  }
}

/** Copies a layer of device pixels one to one, with nothing left over from stroke drawing. */
function copyLayer(target: CanvasRenderingContext2D, layer: HTMLCanvasElement): void {
  target.setTransform(1, 0, 0, 1, 0, 0);
  target.globalCompositeOperation = 'source-over';
  target.globalAlpha = 1;
  target.setLineDash([]);
  target.drawImage(layer, 0, 0);
}

function strokeOn(ctx: CanvasRenderingContext2D, ratio: number, stroke: WhiteboardStroke): void {
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  drawStroke(ctx, stroke);
}

export function redrawBoard(layers: BoardLayers, scene: BoardScene): void {
  const view = layers.visible.getContext('2d');
  const ink = layers.ink.getContext('2d');
  if (!view || !ink) return;
  const { ratio, size } = layers;

  paintPicture(view, layers, scene);

  ink.setTransform(ratio, 0, 0, ratio, 0, 0);
  ink.globalCompositeOperation = 'source-over';
  ink.clearRect(0, 0, size.width, size.height);
  ink.lineCap = 'round';
  ink.lineJoin = 'round';
  for (const stroke of scene.strokes) if (isStrokeOnPage(stroke, scene.pageKey)) drawStroke(ink, stroke);
  const committed = layers.committed?.getContext('2d');
  if (layers.committed && committed) {
    committed.setTransform(1, 0, 0, 1, 0, 0);
    committed.globalCompositeOperation = 'source-over';
    committed.clearRect(0, 0, layers.committed.width, layers.committed.height);
    copyLayer(committed, layers.ink);
  }
  if (scene.drawing && isStrokeOnPage(scene.drawing, scene.pageKey)) drawStroke(ink, scene.drawing);

  // The ink layer already holds device pixels: copy it one to one, with nothing left over from stroke drawing.
  copyLayer(view, layers.ink);
  view.setTransform(ratio, 0, 0, ratio, 0, 0);
}

/**
 * The picture, the committed layer and the stroke in progress. A pen or shape is drawn straight onto the visible
 * canvas over the copied layer; an eraser has to cut into the ink alone, so it goes through the ink layer, which
 * starts from a copy of the committed one.
 */
function composeFromCommitted(layers: BoardLayers & { committed: HTMLCanvasElement }, scene: BoardScene): void {
  const view = layers.visible.getContext('2d');
  const ink = layers.ink.getContext('2d');
  if (!view || !ink) return;
  const { ratio } = layers;
  const drawing = scene.drawing && isStrokeOnPage(scene.drawing, scene.pageKey) ? scene.drawing : null;

  paintPicture(view, layers, scene);
  if (drawing?.tool === 'eraser') {
    ink.setTransform(1, 0, 0, 1, 0, 0);
    ink.globalCompositeOperation = 'source-over';
    ink.clearRect(0, 0, layers.ink.width, layers.ink.height);
    copyLayer(ink, layers.committed);
    strokeOn(ink, ratio, drawing);
    copyLayer(view, layers.ink);
  } else {
    copyLayer(view, layers.committed);
    if (drawing) strokeOn(view, ratio, drawing);
  }
  view.setTransform(ratio, 0, 0, ratio, 0, 0);
  view.globalCompositeOperation = 'source-over';
  view.setLineDash([]);
}

/** Whether `next` is `held` with one stroke added at the end (a commit or a redo). */
function addsOneStroke(held: readonly WhiteboardStroke[], next: readonly WhiteboardStroke[]): boolean {
  if (next.length !== held.length + 1) return false;
  for (let i = held.length - 1; i >= 0; i--) if (held[i] !== next[i]) return false;
  return true;
}

/**
 * The board's redraw. `held` says what the committed layer shows (null when it shows nothing usable, as after a
 * resize); the return value is what it shows afterwards. While the page and its strokes are unchanged only the
 * picture, the committed layer and the stroke in progress are painted; a stroke added at the end is painted onto
 * the committed layer alone; any other change (undo, clear, another page) repaints every stroke of the page.
 */
export function paintBoard(
  layers: BoardLayers & { committed: HTMLCanvasElement },
  scene: BoardScene,
  held: CommittedInk | null,
): CommittedInk | null {
  const committed = layers.committed.getContext('2d');
  if (!committed) {
    redrawBoard(layers, scene);
    return null;
  }
  const now: CommittedInk = { strokes: scene.strokes, pageKey: scene.pageKey };
  const samePage = held !== null && held.pageKey === scene.pageKey;
  if (samePage && held.strokes === scene.strokes) {
    composeFromCommitted(layers, scene);
    return now;
  }
  if (samePage && addsOneStroke(held.strokes, scene.strokes)) {
    const added = scene.strokes[scene.strokes.length - 1];
    if (isStrokeOnPage(added, scene.pageKey)) strokeOn(committed, layers.ratio, added);
    composeFromCommitted(layers, scene);
    return now;
  }
  redrawBoard(layers, scene);
  return now;
}

/** A rectangle of whole device pixels inside the canvas. */
export type DeviceArea = Rect;

function outlineBounds(outline: Outline): { left: number; top: number; right: number; bottom: number } {
  if (outline.kind === 'ellipse') {
    const { cx, cy, rx, ry } = outline;
    return { left: cx - rx, top: cy - ry, right: cx + rx, bottom: cy + ry };
  }
  const xs = outline.points.map((p) => p.x);
  const ys = outline.points.map((p) => p.y);
  return { left: Math.min(...xs), top: Math.min(...ys), right: Math.max(...xs), bottom: Math.max(...ys) };
}

/** The box around a stroke's outlines, in CSS pixels, without its line width; null for a stroke of no points. */
function strokeBox(stroke: WhiteboardStroke): Rect | null {
  const boxes = strokeOutlines(stroke).map(outlineBounds);
  if (boxes.length === 0) return null;
  const left = Math.min(...boxes.map((b) => b.left));
  const top = Math.min(...boxes.map((b) => b.top));
  return {
    x: left,
    y: top,
    width: Math.max(...boxes.map((b) => b.right)) - left,
    height: Math.max(...boxes.map((b) => b.bottom)) - top,
  };
}

function union(a: Rect | null, b: Rect | null): Rect | null {
  if (!a || !b) return a ?? b;
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return {
    x,
    y,
    width: Math.max(a.x + a.width, b.x + b.width) - x,
    height: Math.max(a.y + a.height, b.y + b.height) - y,
  };
}

/**
 * Where the stroke in progress looks different after a move from `before` to `after`, in CSS pixels, widened by the
 * line width (which also covers the round ends and the edge smoothing). A pen or eraser stroke that gained one point
 * changes around its new segment only; a line or shape is drawn anew from its start point, so its old and new
 * outlines both change. Without `before` the whole stroke is new.
 */
export function strokeChangeBounds(before: WhiteboardStroke | null, after: WhiteboardStroke): Rect | null {
  let changed: Rect | null;
  const n = after.points.length;
  if (before && !isTwoPointTool(after.tool) && before.tool === after.tool && before.points.length === n - 1 && n >= 2) {
    changed = strokeBox({ ...after, points: after.points.slice(n - 2) });
  } else {
    changed = union(before ? strokeBox(before) : null, strokeBox(after));
  }
  if (!changed) return null;
  const pad = Math.max(before?.width ?? 0, after.width) + 1;
  return { x: changed.x - pad, y: changed.y - pad, width: changed.width + 2 * pad, height: changed.height + 2 * pad };
}

/** A CSS-pixel rectangle as the whole device pixels that cover it, cut to the canvas; null when nothing is left. */
export function deviceArea(bounds: Rect | null, ratio: number, canvas: Size): DeviceArea | null {
  if (!bounds) return null;
  const x0 = Math.max(0, Math.floor(bounds.x * ratio));
  const y0 = Math.max(0, Math.floor(bounds.y * ratio));
  const x1 = Math.min(canvas.width, Math.ceil((bounds.x + bounds.width) * ratio));
  const y1 = Math.min(canvas.height, Math.ceil((bounds.y + bounds.height) * ratio));
  if (!(x1 > x0 && y1 > y0)) return null;
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

/** Limits what is drawn on `ctx` to `area` until the matching restore. */
function clipTo(ctx: CanvasRenderingContext2D, area: DeviceArea): void {
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.beginPath();
  ctx.rect(area.x, area.y, area.width, area.height);
  ctx.clip();
}

/** Copies `area` of a layer one to one into the same place of `target`. */
function copyArea(target: CanvasRenderingContext2D, layer: HTMLCanvasElement, area: DeviceArea): void {
  const { x, y, width, height } = area;
  target.setTransform(1, 0, 0, 1, 0, 0);
  target.globalCompositeOperation = 'source-over';
  target.globalAlpha = 1;
  target.setLineDash([]);
  target.drawImage(layer, x, y, width, height, x, y, width, height);
}

/**
 * Paints `area` as a full paint would: the same drawing steps on the same pixels, clipped to the area and done off
 * screen, then the area copied into the cleared visible canvas. A pen or shape is composed on the ink layer (which
 * every full paint rebuilds, so it holds nothing to keep); an eraser cuts into the committed ink there and, over a
 * picture, is laid onto the picture on the scratch layer.
 */
function composeArea(
  layers: BoardLayers & { committed: HTMLCanvasElement },
  scene: BoardScene,
  drawing: WhiteboardStroke,
  area: DeviceArea,
): void {
  const view = layers.visible.getContext('2d');
  const ink = layers.ink.getContext('2d');
  if (!view || !ink) return;
  const { ratio } = layers;
  let source = layers.ink;
  clipTo(ink, area);
  if (drawing.tool === 'eraser') {
    ink.setTransform(1, 0, 0, 1, 0, 0);
    ink.globalCompositeOperation = 'source-over';
    ink.clearRect(area.x, area.y, area.width, area.height);
  } else {
    paintPicture(ink, layers, scene);
  }
  copyArea(ink, layers.committed, area);
  ink.restore();
  // Unclipped, as a full paint draws it: a clip cuts the path's edges and so shifts their edge smoothing a little.
  // What it paints outside the area stays off screen, and the next area starts afresh.
  strokeOn(ink, ratio, drawing);
  if (drawing.tool === 'eraser' && scene.picture && layers.scratch) {
    const scratch = layers.scratch;
    if (scratch.width !== layers.visible.width || scratch.height !== layers.visible.height) {
      scratch.width = layers.visible.width;
      scratch.height = layers.visible.height;
    }
    const target = scratch.getContext('2d');
    if (target) {
      clipTo(target, area);
      paintPicture(target, layers, scene);
      copyArea(target, layers.ink, area);
      target.restore();
      source = scratch;
    }
  }
  view.setTransform(1, 0, 0, 1, 0, 0);
  view.globalCompositeOperation = 'source-over';
  view.clearRect(area.x, area.y, area.width, area.height);
  copyArea(view, source, area);
  view.setTransform(ratio, 0, 0, ratio, 0, 0);
}

/**
 * A pointer down or move: `previous` is the stroke in progress as last painted (null at the pointer down). While the
 * committed layer shows the page's strokes, only the area the stroke changed is painted, and the visible canvas ends
 * exactly as a full paint would leave it; otherwise (or for an eraser over a picture without a scratch layer) this
 * is paintBoard.
 */
export function paintStrokeMove(
  layers: BoardLayers & { committed: HTMLCanvasElement },
  scene: BoardScene,
  held: CommittedInk | null,
  previous: WhiteboardStroke | null,
): CommittedInk | null {
  const drawing = scene.drawing;
  const usable =
    held !== null &&
    held.pageKey === scene.pageKey &&
    held.strokes === scene.strokes &&
    drawing !== null &&
    isStrokeOnPage(drawing, scene.pageKey) &&
    !(drawing.tool === 'eraser' && scene.picture && !layers.scratch);
  if (!usable) return paintBoard(layers, scene, held);
  const area = deviceArea(strokeChangeBounds(previous, drawing), layers.ratio, layers.visible);
  if (area) composeArea(layers, scene, drawing, area);
  return held;
}

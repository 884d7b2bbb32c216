// Painting the board. A full redraw paints the background picture on the visible canvas, the current page's strokes
// on the off-screen ink layer, then copies the layer over the picture, so the eraser only ever removes ink. The
// committed strokes are also kept on a layer of their own, so that while a stroke is drawn a pointer move repaints
// the picture, that layer and the one stroke in progress: its cost does not grow with the strokes on the page.
import { drawStroke } from './draw-stroke';
import { isStrokeOnPage } from './pages';
import { containRect, type Size } from './surface';
import type { WhiteboardStroke } from './types';

export interface BoardLayers {
  visible: HTMLCanvasElement;
  ink: HTMLCanvasElement;
  /** The committed ink of the page, without the stroke in progress; filled by every full redraw. */
  committed?: HTMLCanvasElement;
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

/** Clears the visible canvas and paints the background picture, fitted, into it. */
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

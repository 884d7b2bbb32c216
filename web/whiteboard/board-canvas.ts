// One full redraw of the board: the background picture on the visible canvas, the current page's strokes on the
// off-screen ink layer, then the layer copied over the picture, so the eraser only ever removes ink.
import { drawStroke } from './draw-stroke';
import { isStrokeOnPage } from './pages';
import { containRect, type Size } from './surface';
import type { WhiteboardStroke } from './types';

export interface BoardLayers {
  visible: HTMLCanvasElement;
  ink: HTMLCanvasElement;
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

export function redrawBoard(layers: BoardLayers, scene: BoardScene): void {
  const view = layers.visible.getContext('2d');
  const ink = layers.ink.getContext('2d');
  if (!view || !ink) return;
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

  ink.setTransform(ratio, 0, 0, ratio, 0, 0);
  ink.globalCompositeOperation = 'source-over';
  ink.clearRect(0, 0, size.width, size.height);
  ink.lineCap = 'round';
  ink.lineJoin = 'round';
  for (const stroke of scene.strokes) if (isStrokeOnPage(stroke, scene.pageKey)) drawStroke(ink, stroke);
  if (scene.drawing && isStrokeOnPage(scene.drawing, scene.pageKey)) drawStroke(ink, scene.drawing);

  // The ink layer already holds device pixels: copy it one to one, with nothing left over from stroke drawing.
  view.setTransform(1, 0, 0, 1, 0, 0);
  view.globalCompositeOperation = 'source-over';
  view.setLineDash([]);
  view.drawImage(layers.ink, 0, 0);
  view.setTransform(ratio, 0, 0, ratio, 0, 0);
}

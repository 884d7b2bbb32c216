// How one stroke is painted: the board's ink layer and the snapshot's ink re-drawing share this rule.
import { shapeOutlines, type Outline } from './shapes';
import { isTwoPointTool } from './tools';
import type { ShapeTool, WhiteboardStroke } from './types';

/** What painting a stroke reads of it. */
export type InkStroke = Pick<WhiteboardStroke, 'tool' | 'color' | 'width' | 'points'>;

export const DASH_PATTERN: readonly number[] = [8, 6];
/** The eraser punches its path out of the ink layer; only the alpha of this colour matters. */
const ERASER_INK = '#000000';

/** The part of a 2D context that drawing a stroke uses. */
export type StrokeContext = Pick<
  CanvasRenderingContext2D,
  | 'beginPath'
  | 'moveTo'
  | 'lineTo'
  | 'closePath'
  | 'ellipse'
  | 'stroke'
  | 'setLineDash'
  | 'lineWidth'
  | 'strokeStyle'
  | 'globalCompositeOperation'
  | 'lineCap'
  | 'lineJoin'
>;

export function dashPatternFor(stroke: Pick<WhiteboardStroke, 'tool'>): number[] {
  return stroke.tool === 'dashed' ? [...DASH_PATTERN] : [];
}

/** The outlines a stroke is drawn as. */
export function strokeOutlines(stroke: Pick<WhiteboardStroke, 'tool' | 'points'>): Outline[] {
  const points = stroke.points;
  if (points.length === 0) return [];
  // A stored straight line may carry more points than a new one keeps; it is shown as the path it records.
  if ((stroke.tool === 'solid' || stroke.tool === 'dashed') && points.length > 2) {
    return [{ kind: 'path', points: points.map(({ x, y }) => ({ x, y })), closed: false }];
  }
  if (isTwoPointTool(stroke.tool) && points.length >= 2) {
    return shapeOutlines(stroke.tool as ShapeTool | 'solid' | 'dashed', points[0], points[points.length - 1]);
  }
  if (points.length === 1) {
    const { x, y } = points[0];
    return [
      {
        kind: 'path',
        points: [
          { x, y },
          { x: x + 0.1, y: y + 0.1 },
        ],
        closed: false,
      },
    ];
  }
  return [{ kind: 'path', points: points.map(({ x, y }) => ({ x, y })), closed: false }];
}

function traceOutline(ctx: StrokeContext, outline: Outline): void {
  ctx.beginPath();
  if (outline.kind === 'ellipse') {
    ctx.ellipse(outline.cx, outline.cy, outline.rx, outline.ry, 0, 0, Math.PI * 2);
  } else {
    const [first, ...rest] = outline.points;
    ctx.moveTo(first.x, first.y);
    for (const p of rest) ctx.lineTo(p.x, p.y);
    if (outline.closed) ctx.closePath();
  }
  ctx.stroke();
}

/**
 * Sets width, compositing, colour and dash on every call, so a dashed line or an eraser stroke never leaks its
 * state into the next stroke.
 */
export function drawStroke(ctx: StrokeContext, stroke: InkStroke): void {
  const outlines = strokeOutlines(stroke);
  if (outlines.length === 0) return;
  const eraser = stroke.tool === 'eraser';
  ctx.lineWidth = stroke.width;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.globalCompositeOperation = eraser ? 'destination-out' : 'source-over';
  ctx.strokeStyle = eraser ? ERASER_INK : stroke.color;
  ctx.setLineDash(dashPatternFor(stroke));
  for (const outline of outlines) traceOutline(ctx, outline);
}

// Outlines of the straight lines and shapes between the start point A and the end point B, in surface pixels.
import type { ShapeTool } from './types';

export interface Point {
  x: number;
  y: number;
}

/** Each outline is stroked on its own. */
export type Outline =
  | { kind: 'path'; points: Point[]; closed: boolean }
  | { kind: 'ellipse'; cx: number; cy: number; rx: number; ry: number };

/** Smallest radius an ellipse is drawn with, so a degenerate circle still shows. */
export const MIN_ELLIPSE_RADIUS = 0.1;
const ARROW_SPREAD = Math.PI / 7;

function open(...points: Point[]): Outline {
  return { kind: 'path', points, closed: false };
}

function closed(...points: Point[]): Outline {
  return { kind: 'path', points, closed: true };
}

function ellipse(cx: number, cy: number, rx: number, ry: number): Outline {
  return { kind: 'ellipse', cx, cy, rx: Math.max(MIN_ELLIPSE_RADIUS, rx), ry: Math.max(MIN_ELLIPSE_RADIUS, ry) };
}

function box(a: Point, b: Point) {
  const left = Math.min(a.x, b.x);
  const right = Math.max(a.x, b.x);
  const top = Math.min(a.y, b.y);
  const bottom = Math.max(a.y, b.y);
  return { left, right, top, bottom, cx: (left + right) / 2, cy: (top + bottom) / 2 };
}

function rectangle(a: Point, b: Point): Outline {
  const { left, right, top, bottom } = box(a, b);
  return closed({ x: left, y: top }, { x: right, y: top }, { x: right, y: bottom }, { x: left, y: bottom });
}

/** The two ends of the arrow head: its length follows the shaft, between 8 and 18 px. */
export function arrowHead(a: Point, b: Point): [Point, Point] {
  const angle = Math.atan2(b.y - a.y, b.x - a.x);
  const length = Math.min(18, Math.max(8, 0.22 * Math.hypot(b.x - a.x, b.y - a.y)));
  const end = (theta: number): Point => ({ x: b.x - length * Math.cos(theta), y: b.y - length * Math.sin(theta) });
  return [end(angle - ARROW_SPREAD), end(angle + ARROW_SPREAD)];
}

/** The square's far corner: the longer side laid off from A towards B on both axes (zero counts as positive). */
export function squareCorner(a: Point, b: Point): Point {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const side = Math.max(Math.abs(dx), Math.abs(dy));
  return { x: a.x + (dx < 0 ? -side : side), y: a.y + (dy < 0 ? -side : side) };
}

export function shapeOutlines(tool: ShapeTool | 'solid' | 'dashed', a: Point, b: Point): Outline[] {
  switch (tool) {
    case 'line':
    case 'solid':
    case 'dashed':
      return [open(a, b)];
    case 'arrow': {
      const [h1, h2] = arrowHead(a, b);
      return [open(a, b), open(h1, b, h2)];
    }
    case 'rectangle':
      return [rectangle(a, b)];
    case 'square':
      return [rectangle(a, squareCorner(a, b))];
    case 'circle': {
      const r = Math.hypot(b.x - a.x, b.y - a.y);
      return [ellipse(a.x, a.y, r, r)];
    }
    case 'ellipse': {
      const { cx, cy } = box(a, b);
      return [ellipse(cx, cy, Math.abs(b.x - a.x) / 2, Math.abs(b.y - a.y) / 2)];
    }
    case 'triangle': {
      const { left, right, top, bottom, cx } = box(a, b);
      return [closed({ x: cx, y: top }, { x: right, y: bottom }, { x: left, y: bottom })];
    }
    case 'diamond': {
      const { left, right, top, bottom, cx, cy } = box(a, b);
      return [closed({ x: cx, y: top }, { x: right, y: cy }, { x: cx, y: bottom }, { x: left, y: cy })];
    }
  }
}

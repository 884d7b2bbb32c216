// Whether a finished stroke is kept, and whether it counts as writing activity.
import { isTwoPointTool } from './tools';
import type { WhiteboardPoint, WhiteboardStroke } from './types';

/** A line or shape shorter than this is taken for a slip and dropped. */
export const MIN_TWO_POINT_LENGTH = 2;
/** Lines and shapes from this length count as writing. */
export const TWO_POINT_ACTIVITY_LENGTH = 4;
/** Pen and eraser paths from this total length count as writing. */
export const PATH_ACTIVITY_LENGTH = 6;

function distance(a: WhiteboardPoint, b: WhiteboardPoint): number {
  return Math.hypot(b.x - a.x, b.y - a.y);
}

function endToEnd(stroke: WhiteboardStroke): number {
  return distance(stroke.points[0], stroke.points[stroke.points.length - 1]);
}

export function pathLength(points: readonly WhiteboardPoint[]): number {
  let total = 0;
  for (let i = 1; i < points.length; i++) total += distance(points[i - 1], points[i]);
  return total;
}

/** Every stroke is kept except a line or shape that never got a second point or ends within 2 px of its start. */
export function isStrokeKept(stroke: WhiteboardStroke): boolean {
  if (!isTwoPointTool(stroke.tool)) return true;
  return stroke.points.length >= 2 && endToEnd(stroke) >= MIN_TWO_POINT_LENGTH;
}

export function passesActivityTest(stroke: WhiteboardStroke): boolean {
  if (stroke.points.length < 2) return false;
  if (isTwoPointTool(stroke.tool)) return endToEnd(stroke) >= TWO_POINT_ACTIVITY_LENGTH;
  return pathLength(stroke.points) >= PATH_ACTIVITY_LENGTH;
}

// Building a stroke from pointer input: the first point at pointer down, then every move.
import { isTwoPointTool, strokeWidthFor } from './tools';
import type { BoardPageInfo, WhiteboardPoint, WhiteboardStroke, WhiteboardTool } from './types';

export function startStroke(
  tool: WhiteboardTool,
  color: string,
  point: WhiteboardPoint,
  page: BoardPageInfo,
): WhiteboardStroke {
  const stroke: WhiteboardStroke = {
    tool,
    color,
    width: strokeWidthFor(tool),
    points: [point],
    started_at: point.t,
    ended_at: point.t,
    page_key: page.pageKey,
  };
  if (page.page !== undefined) stroke.page = page.page;
  if (page.fileName !== undefined) stroke.source_name = page.fileName;
  return stroke;
}

/** Straight lines and shapes keep the start and the latest point; the pen and the eraser keep every point. */
export function extendStroke(stroke: WhiteboardStroke, point: WhiteboardPoint): WhiteboardStroke {
  const points = isTwoPointTool(stroke.tool) ? [stroke.points[0] ?? point, point] : [...stroke.points, point];
  return { ...stroke, points, ended_at: point.t };
}

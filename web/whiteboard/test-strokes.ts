// Builders for whiteboard test strokes.
import type { WhiteboardStroke, WhiteboardTool } from './types';

export function strokeOf(
  tool: WhiteboardTool,
  xy: [number, number][],
  extra: Partial<WhiteboardStroke> = {},
): WhiteboardStroke {
  const points = xy.map(([x, y], i) => ({ x, y, t: 1000 + i * 10 }));
  return {
    tool,
    color: '#F57C00',
    width: tool === 'eraser' ? 22 : 3,
    points,
    started_at: points[0]?.t ?? 0,
    ended_at: points.at(-1)?.t ?? 0,
    page_key: 'whiteboard:blank',
    ...extra,
  };
}

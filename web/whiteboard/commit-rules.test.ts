import { describe, expect, it } from 'vitest';
import { isStrokeKept, passesActivityTest } from './commit-rules';
import { extendStroke, startStroke } from './stroke-input';
import { strokeOf } from './test-strokes';
import type { WhiteboardTool } from './types';

describe('commit and activity thresholds', () => {
  it.each<[string, WhiteboardTool, [number, number][], boolean, boolean]>([
    ['pen tap', 'pen', [[5, 5]], true, false],
    ['eraser tap', 'eraser', [[5, 5]], true, false],
    [
      'pen path of 5.9 px',
      'pen',
      [
        [0, 0],
        [3, 0],
        [3, 2.9],
      ],
      true,
      false,
    ],
    [
      'pen path of 6 px (3-4-5 plus 1)',
      'pen',
      [
        [0, 0],
        [3, 4],
        [4, 4],
      ],
      true,
      true,
    ],
    [
      'eraser path of 5.9 px',
      'eraser',
      [
        [0, 0],
        [5.9, 0],
      ],
      true,
      false,
    ],
    [
      'eraser path of 6 px',
      'eraser',
      [
        [0, 0],
        [6, 0],
      ],
      true,
      true,
    ],
    [
      'pen going back and forth counts its whole path',
      'pen',
      [
        [0, 0],
        [3, 0],
        [0, 0],
      ],
      true,
      true,
    ],
    ['line with no second point', 'line', [[5, 5]], false, false],
    [
      'line of 1.9 px',
      'solid',
      [
        [0, 0],
        [1.9, 0],
      ],
      false,
      false,
    ],
    [
      'line of 2 px',
      'dashed',
      [
        [0, 0],
        [0, 2],
      ],
      true,
      false,
    ],
    [
      'shape of 3.9 px',
      'rectangle',
      [
        [0, 0],
        [3.9, 0],
      ],
      true,
      false,
    ],
    [
      'shape of 4 px',
      'circle',
      [
        [0, 0],
        [0, 4],
      ],
      true,
      true,
    ],
    [
      'arrow of 5 px diagonal',
      'arrow',
      [
        [0, 0],
        [3, 4],
      ],
      true,
      true,
    ],
  ])('%s: kept %s, activity %s', (_name, tool, xy, kept, activity) => {
    const stroke = strokeOf(tool, xy);
    expect(isStrokeKept(stroke)).toBe(kept);
    expect(passesActivityTest(stroke)).toBe(activity);
  });

  it('a stored straight line judges its ends, not the path between', () => {
    expect(
      passesActivityTest(
        strokeOf('solid', [
          [0, 0],
          [50, 0],
          [1, 0],
        ]),
      ),
    ).toBe(false);
  });
});

describe('pointer input', () => {
  const page = { asset: null, pageKey: 'pdf-1:2', page: 2, fileName: 'a.pdf · 第 2 页' };

  it('a new stroke carries the page, the width of its tool and one point', () => {
    const eraser = startStroke('eraser', '#2563EB', { x: 1, y: 2, t: 500 }, page);
    expect(eraser).toEqual({
      tool: 'eraser',
      color: '#2563EB',
      width: 22,
      points: [{ x: 1, y: 2, t: 500 }],
      started_at: 500,
      ended_at: 500,
      page_key: 'pdf-1:2',
      page: 2,
      source_name: 'a.pdf · 第 2 页',
    });
    const blank = startStroke('pen', '#F57C00', { x: 1, y: 2, t: 0 }, { asset: null, pageKey: 'whiteboard:blank' });
    expect(blank.width).toBe(3);
    expect('page' in blank || 'source_name' in blank).toBe(false);
  });

  it('a two-point tool keeps its start and the latest point; the pen keeps every point', () => {
    let line = startStroke('arrow', '#F57C00', { x: 0, y: 0, t: 1 }, page);
    let pen = startStroke('pen', '#F57C00', { x: 0, y: 0, t: 1 }, page);
    for (const t of [2, 3, 4]) {
      line = extendStroke(line, { x: t, y: t, t });
      pen = extendStroke(pen, { x: t, y: t, t });
    }
    expect(line.points).toEqual([
      { x: 0, y: 0, t: 1 },
      { x: 4, y: 4, t: 4 },
    ]);
    expect(pen.points).toHaveLength(4);
    expect([line.started_at, line.ended_at, pen.ended_at]).toEqual([1, 4, 4]);
  });
});

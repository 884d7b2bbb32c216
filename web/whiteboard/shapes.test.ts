import { describe, expect, it } from 'vitest';
import { arrowHead, shapeOutlines, squareCorner } from './shapes';

const A = { x: 100, y: 100 };

describe('shape geometry', () => {
  it.each([
    // Long shaft: the head is capped at 18 px.
    [{ x: 200, y: 100 }, 18],
    // 0.22 × 50 = 11 lies between the bounds.
    [{ x: 150, y: 100 }, 11],
    // Short shaft: the head never gets shorter than 8 px.
    [{ x: 110, y: 100 }, 8],
  ])('an arrow to %o has a head %d px long, spread π/7 either side of the shaft', (B, length) => {
    const [h1, h2] = arrowHead(A, B);
    const spread = Math.PI / 7;
    expect(h1.x).toBeCloseTo(B.x - length * Math.cos(-spread), 9);
    expect(h1.y).toBeCloseTo(B.y - length * Math.sin(-spread), 9);
    expect(h2.x).toBeCloseTo(B.x - length * Math.cos(spread), 9);
    expect(h2.y).toBeCloseTo(B.y - length * Math.sin(spread), 9);
  });

  it('an arrow is its shaft plus an open head through the tip', () => {
    const B = { x: 100, y: 200 };
    const [shaft, head] = shapeOutlines('arrow', A, B);
    expect(shaft).toEqual({ kind: 'path', points: [A, B], closed: false });
    expect(head).toMatchObject({ kind: 'path', closed: false });
    if (head.kind !== 'path') throw new Error('head is a path');
    expect(head.points[1]).toEqual(B);
    // Pointing down: both head ends lie above the tip.
    expect(head.points[0].y).toBeLessThan(B.y);
    expect(head.points[2].y).toBeLessThan(B.y);
  });

  it.each([
    [
      { x: 130, y: 110 },
      { x: 130, y: 130 },
    ],
    [
      { x: 90, y: 60 },
      { x: 60, y: 60 },
    ],
    [
      { x: 80, y: 140 },
      { x: 60, y: 140 },
    ],
    // A zero difference lays the side off in the positive direction.
    [
      { x: 100, y: 70 },
      { x: 130, y: 70 },
    ],
    [
      { x: 100, y: 100 },
      { x: 100, y: 100 },
    ],
  ])('a square dragged to %o has its far corner at %o', (B, corner) => {
    expect(squareCorner(A, B)).toEqual(corner);
  });

  it('a square is the closed rectangle spanned by A and its corner', () => {
    expect(shapeOutlines('square', A, { x: 90, y: 60 })).toEqual([
      {
        kind: 'path',
        closed: true,
        points: [
          { x: 60, y: 60 },
          { x: 100, y: 60 },
          { x: 100, y: 100 },
          { x: 60, y: 100 },
        ],
      },
    ]);
  });

  it.each([
    [
      'rectangle',
      [
        [40, 20],
        [100, 20],
        [100, 100],
        [40, 100],
      ],
    ],
    [
      'triangle',
      [
        [70, 20],
        [100, 100],
        [40, 100],
      ],
    ],
    [
      'diamond',
      [
        [70, 20],
        [100, 60],
        [70, 100],
        [40, 60],
      ],
    ],
  ] as const)('a %s dragged backwards is the same closed outline', (tool, corners) => {
    const outline = { kind: 'path', closed: true, points: corners.map(([x, y]) => ({ x, y })) };
    expect(shapeOutlines(tool, { x: 100, y: 100 }, { x: 40, y: 20 })).toEqual([outline]);
    expect(shapeOutlines(tool, { x: 40, y: 20 }, { x: 100, y: 100 })).toEqual([outline]);
  });

  it('a circle is centred on the start with the drag length as radius; an ellipse fills the box', () => {
    expect(shapeOutlines('circle', A, { x: 103, y: 104 })).toEqual([
      { kind: 'ellipse', cx: 100, cy: 100, rx: 5, ry: 5 },
    ]);
    expect(shapeOutlines('ellipse', A, { x: 40, y: 120 })).toEqual([
      { kind: 'ellipse', cx: 70, cy: 110, rx: 30, ry: 10 },
    ]);
  });

  it('a flat ellipse keeps radii of at least 0.1 so it can be drawn', () => {
    expect(shapeOutlines('ellipse', A, { x: 140, y: 100 })).toEqual([
      { kind: 'ellipse', cx: 120, cy: 100, rx: 20, ry: 0.1 },
    ]);
  });

  it.each(['line', 'solid', 'dashed'] as const)('%s is one open segment', (tool) => {
    expect(shapeOutlines(tool, A, { x: 1, y: 2 })).toEqual([
      { kind: 'path', closed: false, points: [A, { x: 1, y: 2 }] },
    ]);
  });
});

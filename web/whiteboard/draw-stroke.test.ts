import { describe, expect, it } from 'vitest';
import { drawStroke, type StrokeContext } from './draw-stroke';
import { strokeOf } from './test-strokes';

/** Records every call and every state the context had when a path was stroked. */
function recordingContext() {
  const calls: string[] = [];
  const strokes: { width: number; style: string; op: string; dash: number[] }[] = [];
  let dash: number[] = [];
  const ctx = {
    lineWidth: 1,
    strokeStyle: '#000000',
    globalCompositeOperation: 'source-over',
    lineCap: 'butt',
    lineJoin: 'miter',
    beginPath: () => calls.push('begin'),
    moveTo: (x: number, y: number) => calls.push(`M${x},${y}`),
    lineTo: (x: number, y: number) => calls.push(`L${x},${y}`),
    closePath: () => calls.push('close'),
    ellipse: (x: number, y: number, rx: number, ry: number) => calls.push(`E${x},${y},${rx},${ry}`),
    setLineDash: (segments: number[]) => {
      dash = [...segments];
    },
    stroke: () => {
      calls.push('stroke');
      strokes.push({ width: ctx.lineWidth, style: String(ctx.strokeStyle), op: ctx.globalCompositeOperation, dash });
    },
  };
  return { ctx: ctx as unknown as StrokeContext, calls, strokes };
}

describe('drawStroke', () => {
  it('a dashed line, an eraser and a pen each set their own dash and compositing', () => {
    const { ctx, strokes } = recordingContext();
    drawStroke(
      ctx,
      strokeOf(
        'dashed',
        [
          [0, 0],
          [10, 0],
        ],
        { color: '#2563EB' },
      ),
    );
    drawStroke(
      ctx,
      strokeOf(
        'eraser',
        [
          [0, 0],
          [5, 5],
        ],
        { color: '#2563EB' },
      ),
    );
    drawStroke(
      ctx,
      strokeOf(
        'pen',
        [
          [0, 0],
          [5, 5],
        ],
        { color: '#EF5350' },
      ),
    );
    expect(strokes).toEqual([
      { width: 3, style: '#2563EB', op: 'source-over', dash: [8, 6] },
      { width: 22, style: '#000000', op: 'destination-out', dash: [] },
      { width: 3, style: '#EF5350', op: 'source-over', dash: [] },
    ]);
  });

  it('a solid line stored with five points is a polyline through all five', () => {
    const { ctx, calls } = recordingContext();
    drawStroke(
      ctx,
      strokeOf('solid', [
        [0, 0],
        [1, 1],
        [2, 0],
        [3, 1],
        [4, 0],
      ]),
    );
    expect(calls).toEqual(['begin', 'M0,0', 'L1,1', 'L2,0', 'L3,1', 'L4,0', 'stroke']);
  });

  it('a tap is a dot: a line to 0.1 px right and below', () => {
    const { ctx, calls } = recordingContext();
    drawStroke(ctx, strokeOf('pen', [[5, 5]]));
    expect(calls).toEqual(['begin', 'M5,5', 'L5.1,5.1', 'stroke']);
  });

  it('a shape that has only its start point so far is drawn as a dot too', () => {
    const { ctx, calls } = recordingContext();
    drawStroke(ctx, strokeOf('circle', [[5, 5]]));
    expect(calls).toEqual(['begin', 'M5,5', 'L5.1,5.1', 'stroke']);
  });

  it('each outline of a shape is stroked on its own, closed paths closed', () => {
    const { ctx, calls } = recordingContext();
    drawStroke(
      ctx,
      strokeOf('rectangle', [
        [0, 0],
        [4, 2],
      ]),
    );
    drawStroke(
      ctx,
      strokeOf('circle', [
        [0, 0],
        [3, 4],
      ]),
    );
    expect(calls).toEqual(['begin', 'M0,0', 'L4,0', 'L4,2', 'L0,2', 'close', 'stroke', 'begin', 'E0,0,5,5', 'stroke']);
    const arrow = recordingContext();
    drawStroke(
      arrow.ctx,
      strokeOf('arrow', [
        [0, 0],
        [100, 0],
      ]),
    );
    expect(arrow.calls.filter((c) => c === 'stroke')).toHaveLength(2);
  });

  it('a stroke without points draws nothing and leaves the context alone', () => {
    const { ctx, calls } = recordingContext();
    drawStroke(ctx, strokeOf('pen', []));
    expect(calls).toEqual([]);
    expect(ctx.lineWidth).toBe(1);
  });
});

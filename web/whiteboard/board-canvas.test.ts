import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { redrawBoard } from './board-canvas';
import { stubCanvasContexts, type ContextLog } from './canvas-stub';
import { strokeOf } from './test-strokes';

describe('board redraw', () => {
  let logs: WeakMap<HTMLCanvasElement, ContextLog>;
  beforeEach(() => {
    logs = stubCanvasContexts();
  });
  afterEach(() => vi.restoreAllMocks());

  function layers() {
    const visible = document.createElement('canvas');
    const ink = document.createElement('canvas');
    return { visible, ink, ratio: 2, size: { width: 400, height: 300 } };
  }

  it('paints the picture, then copies the ink layer unscaled and with plain compositing after an eraser', () => {
    const l = layers();
    const picture = { width: 800, height: 300 } as unknown as HTMLImageElement;
    redrawBoard(l, {
      picture,
      strokes: [
        strokeOf('dashed', [
          [0, 0],
          [9, 9],
        ]),
        strokeOf('eraser', [
          [1, 1],
          [2, 2],
        ]),
      ],
      drawing: null,
      pageKey: 'whiteboard:blank',
    });
    expect(logs.get(l.visible)?.calls).toEqual([
      'clear',
      'drawImage picture [2,0,0,2,0,0] source-over dash=',
      'drawImage canvas [1,0,0,1,0,0] source-over dash=',
    ]);
    expect(logs.get(l.ink)?.calls).toEqual([
      'clear',
      'stroke #F57C00 source-over dash=8,6',
      'stroke #000000 destination-out dash=',
    ]);
  });

  it('draws only the current page, then the stroke being drawn when it is on that page', () => {
    const l = layers();
    redrawBoard(l, {
      picture: null,
      strokes: [
        strokeOf('pen', [[1, 1]], { page_key: 'A', color: '#111111' }),
        strokeOf('pen', [[1, 1]], { page_key: 'B' }),
      ],
      drawing: strokeOf('pen', [[1, 1]], { page_key: 'A', color: '#222222' }),
      pageKey: 'A',
    });
    expect(logs.get(l.ink)?.calls).toEqual([
      'clear',
      'stroke #111111 source-over dash=',
      'stroke #222222 source-over dash=',
    ]);
    redrawBoard(l, { picture: null, strokes: [], drawing: strokeOf('pen', [[1, 1]], { page_key: 'B' }), pageKey: 'A' });
    expect(logs.get(l.ink)?.calls.slice(3)).toEqual(['clear']);
  });
});

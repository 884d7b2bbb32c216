import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { paintBoard, redrawBoard, type CommittedInk } from './board-canvas';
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

  describe('painting from the committed layer', () => {
    const committedStrokes = [
      strokeOf('pen', [[1, 1]], { page_key: 'A', color: '#111111' }),
      strokeOf('pen', [[1, 1]], { page_key: 'B', color: '#333333' }),
      strokeOf('eraser', [[2, 2]], { page_key: 'A' }),
      strokeOf('dashed', [[3, 3]], { page_key: 'A', color: '#444444' }),
    ];
    const pageA = [
      'stroke #111111 source-over dash=',
      'stroke #000000 destination-out dash=',
      'stroke #444444 source-over dash=8,6',
    ];

    function cachedLayers() {
      return { ...layers(), committed: document.createElement('canvas') };
    }
    const callsOf = (canvas: HTMLCanvasElement) => logs.get(canvas)?.calls ?? [];
    /** The calls each layer got during `paint`. */
    function during(l: ReturnType<typeof cachedLayers>, paint: () => void) {
      const before = [l.visible, l.ink, l.committed].map((c) => callsOf(c).length);
      paint();
      const [visible, ink, committed] = [l.visible, l.ink, l.committed].map((c, i) => callsOf(c).slice(before[i]));
      return { visible, ink, committed };
    }

    it('a first paint draws every stroke of the page once and keeps them, without the stroke in progress', () => {
      const l = cachedLayers();
      let held: CommittedInk | null = null;
      const calls = during(l, () => {
        held = paintBoard(
          l,
          {
            picture: null,
            strokes: committedStrokes,
            drawing: strokeOf('pen', [[5, 5]], { page_key: 'A', color: '#222222' }),
            pageKey: 'A',
          },
          null,
        );
      });
      expect(calls.ink).toEqual(['clear', ...pageA, 'stroke #222222 source-over dash=']);
      expect(calls.committed).toEqual(['clear', 'drawImage canvas [1,0,0,1,0,0] source-over dash=']);
      expect(held).toEqual({ strokes: committedStrokes, pageKey: 'A' });
    });

    it.each([
      ['pen', ['clear', 'drawImage canvas [1,0,0,1,0,0] source-over dash=', 'stroke #222222 source-over dash='], []],
      [
        'dashed',
        ['clear', 'drawImage canvas [1,0,0,1,0,0] source-over dash=', 'stroke #222222 source-over dash=8,6'],
        [],
      ],
      [
        // The eraser cuts into a copy of the committed ink, never into the picture or the kept layer.
        'eraser',
        ['clear', 'drawImage canvas [1,0,0,1,0,0] source-over dash='],
        ['clear', 'drawImage canvas [1,0,0,1,0,0] source-over dash=', 'stroke #000000 destination-out dash='],
      ],
    ] as const)('a %s move redraws only the stroke in progress over the kept layer', (tool, visible, ink) => {
      const l = cachedLayers();
      const drawing = (n: number) =>
        strokeOf(
          tool,
          Array.from({ length: n }, (_, i): [number, number] => [10 + i, 10 + i]),
          { page_key: 'A', color: '#222222' },
        );
      let held = paintBoard(l, { picture: null, strokes: committedStrokes, drawing: drawing(1), pageKey: 'A' }, null);
      for (const n of [2, 3]) {
        const calls = during(l, () => {
          held = paintBoard(l, { picture: null, strokes: committedStrokes, drawing: drawing(n), pageKey: 'A' }, held);
        });
        expect(calls).toEqual({ visible, ink, committed: [] });
      }
    });

    it('a committed stroke is added to the kept layer alone; undo and another page paint every stroke again', () => {
      const l = cachedLayers();
      const scene = (strokes: typeof committedStrokes, pageKey = 'A') => ({
        picture: null,
        strokes,
        drawing: null,
        pageKey,
      });
      let held = paintBoard(l, scene(committedStrokes), null);
      const added = [...committedStrokes, strokeOf('pen', [[7, 7]], { page_key: 'A', color: '#222222' })];

      let calls = during(l, () => (held = paintBoard(l, scene(added), held)));
      expect(calls.committed).toEqual(['stroke #222222 source-over dash=']);
      expect(calls.ink).toEqual([]);
      expect(calls.visible).toEqual(['clear', 'drawImage canvas [1,0,0,1,0,0] source-over dash=']);

      calls = during(l, () => (held = paintBoard(l, scene(committedStrokes), held)));
      expect(calls.ink).toEqual(['clear', ...pageA]);

      calls = during(l, () => (held = paintBoard(l, scene(committedStrokes, 'B'), held)));
      expect(calls.ink).toEqual(['clear', 'stroke #333333 source-over dash=']);

      // Emptied by a resize: nothing is known to be on the layer.
      calls = during(l, () => (held = paintBoard(l, scene(committedStrokes, 'B'), null)));
      expect(calls.ink).toEqual(['clear', 'stroke #333333 source-over dash=']);
    });
  });
});

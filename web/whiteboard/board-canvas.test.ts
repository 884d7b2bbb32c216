import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  deviceArea,
  paintBoard,
  paintStrokeMove,
  redrawBoard,
  strokeChangeBounds,
  type CommittedInk,
} from './board-canvas';
import { stubCanvasContexts, type ContextLog } from './canvas-stub';
import { strokeOf } from './test-strokes';

describe('board redraw', () => {
  let logs: WeakMap<HTMLCanvasElement, ContextLog>;
  const callsOf = (canvas: HTMLCanvasElement) => logs.get(canvas)?.calls ?? [];
  const touchedBy = (canvas: HTMLCanvasElement) => logs.get(canvas)?.touched ?? [];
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

  describe('painting a pointer move into the area it changes', () => {
    const line = (xy: [number, number][], tool: 'pen' | 'eraser' = 'pen') => strokeOf(tool, xy, { page_key: 'A' });
    const committedStrokes = [
      strokeOf(
        'pen',
        [
          [1, 1],
          [300, 200],
        ],
        { page_key: 'A', color: '#111111' },
      ),
    ];

    function moveLayers(picture = false) {
      const l = {
        ...layers(),
        committed: document.createElement('canvas'),
        scratch: document.createElement('canvas'),
      };
      for (const c of [l.visible, l.ink, l.committed]) {
        c.width = 800;
        c.height = 600;
      }
      return { l, picture: picture ? ({ width: 800, height: 300 } as unknown as HTMLImageElement) : null };
    }

    it.each([
      // [what, before, after, expected CSS-pixel bounds]
      [
        'a pen gaining a point: its new segment widened by the line width',
        line([
          [10, 10],
          [20, 20],
        ]),
        line([
          [10, 10],
          [20, 20],
          [30, 25],
        ]),
        { x: 16, y: 16, width: 18, height: 13 },
      ],
      ['the first point of a stroke', null, line([[10, 10]]), { x: 6, y: 6, width: 8.1, height: 8.1 }],
      [
        'an eraser, wider',
        line([[50, 50]], 'eraser'),
        line(
          [
            [50, 50],
            [60, 50],
          ],
          'eraser',
        ),
        { x: 27, y: 27, width: 56, height: 46 },
      ],
      [
        'a rectangle turned from wide to tall: its old and its new outline',
        strokeOf('rectangle', [
          [10, 10],
          [60, 20],
        ]),
        strokeOf('rectangle', [
          [10, 10],
          [15, 40],
        ]),
        { x: 6, y: 6, width: 58, height: 38 },
      ],
      [
        'a circle that shrinks: the old, larger ring goes',
        strokeOf('circle', [
          [100, 100],
          [130, 100],
        ]),
        strokeOf('circle', [
          [100, 100],
          [110, 100],
        ]),
        { x: 66, y: 66, width: 68, height: 68 },
      ],
      [
        'a dashed line moved: all of both, since its dashes start at the start point',
        strokeOf('dashed', [
          [0, 0],
          [40, 0],
        ]),
        strokeOf('dashed', [
          [0, 0],
          [0, 40],
        ]),
        { x: -4, y: -4, width: 48, height: 48 },
      ],
    ] as const)('%s', (_, before, after, expected) => {
      const got = strokeChangeBounds(before, after)!;
      for (const key of ['x', 'y', 'width', 'height'] as const) expect(got[key]).toBeCloseTo(expected[key], 6);
    });

    it.each([
      [
        'whole device pixels around the area',
        { x: 1.25, y: 2.5, width: 3, height: 4 },
        2,
        { x: 2, y: 5, width: 7, height: 8 },
      ],
      ['cut to the canvas', { x: -10, y: 290, width: 30, height: 30 }, 2, { x: 0, y: 580, width: 40, height: 20 }],
      ['nothing left outside it', { x: 500, y: 10, width: 30, height: 30 }, 2, null],
    ] as const)('the area in device pixels: %s', (_, bounds, ratio, expected) => {
      expect(deviceArea(bounds, ratio, { width: 800, height: 600 })).toEqual(expected);
    });

    it.each([
      ['pen', false],
      ['pen', true],
      ['eraser', false],
      ['eraser', true],
    ] as const)('a %s move (picture: %s) touches the visible canvas inside its area only', (tool, withPicture) => {
      const { l, picture } = moveLayers(withPicture);
      const scene = (drawing: ReturnType<typeof line>) => ({
        picture,
        strokes: committedStrokes,
        drawing,
        pageKey: 'A',
      });
      const first = line([[100, 100]], tool);
      let held = paintBoard(l, scene(first), null);
      const second = line(
        [
          [100, 100],
          [104, 103],
        ],
        tool,
      );
      const counts = [l.visible, l.ink, l.committed].map((c) => touchedBy(c).length);
      held = paintStrokeMove(l, scene(second), held, first);
      expect(held).toEqual({ strokes: committedStrokes, pageKey: 'A' });

      const area = deviceArea(strokeChangeBounds(first, second), 2, l.visible)!;
      const inside = (r: { x: number; y: number; width: number; height: number } | null) =>
        r !== null &&
        r.x >= area.x &&
        r.y >= area.y &&
        r.x + r.width <= area.x + area.width &&
        r.y + r.height <= area.y + area.height;
      const visible = touchedBy(l.visible).slice(counts[0]);
      expect(visible.length).toBeGreaterThan(0);
      expect(visible.every(inside)).toBe(true);
      expect(callsOf(l.visible).slice(-2)).toEqual(['clear', 'drawImage canvas [1,0,0,1,0,0] source-over dash=']);
      // Off screen, the area is cleared and refilled, then the stroke in progress drawn whole (unclipped, as a full
      // paint draws it); the kept ink is untouched.
      const ink = touchedBy(l.ink).slice(counts[1]);
      expect(ink.filter((r) => r !== null).every(inside)).toBe(true);
      expect(ink.at(-1)).toBeNull();
      expect(
        callsOf(l.ink)
          .filter((c) => c.startsWith('stroke '))
          .slice(-1),
      ).toEqual([tool === 'eraser' ? 'stroke #000000 destination-out dash=' : 'stroke #F57C00 source-over dash=']);
      expect(touchedBy(l.committed).length).toBe(counts[2]);
    });

    it('paints the whole board when the kept layer does not show the page as it is now', () => {
      const { l } = moveLayers();
      const stroke = line([
        [10, 10],
        [20, 20],
      ]);
      const scene = (strokes: typeof committedStrokes) => ({ picture: null, strokes, drawing: stroke, pageKey: 'A' });
      const before = callsOf(l.committed).length;
      // Nothing kept (a resize emptied the layers), then a stroke list that changed under the stroke in progress.
      let held = paintStrokeMove(l, scene(committedStrokes), null, line([[10, 10]]));
      expect(callsOf(l.committed).slice(before)).toEqual(['clear', 'drawImage canvas [1,0,0,1,0,0] source-over dash=']);
      const fewer: typeof committedStrokes = [];
      held = paintStrokeMove(l, scene(fewer), held, line([[10, 10]]));
      expect(held).toEqual({ strokes: fewer, pageKey: 'A' });
      expect(touchedBy(l.visible).at(-1)).toEqual({ x: 0, y: 0, width: 800, height: 600 });
    });
  });
});

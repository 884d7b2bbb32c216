import { describe, expect, it } from 'vitest';
import { SNAPSHOT_BUDGET, takeSnapshot } from './snapshot';
import { dataUrlLength, encodeLadder, type PictureContext, type PictureSurface } from './snapshot-picture';
import { boardFingerprint } from './snapshot-fingerprint';
import { clampRect, ensureMinSize, inkBounds, snapshotCrop } from './snapshot-geometry';
import { redoStroke, undoStroke, emptyHistory, commitStroke } from './stroke-history';
import { strokeOf } from './test-strokes';

const surface = { x: 0, y: 0, width: 2000, height: 1200 };

describe('snapshot crop', () => {
  it('frames ink strokes only, each grown by max(8, 2 × width)', () => {
    const strokes = [
      strokeOf('pen', [
        [100, 100],
        [120, 130],
      ]),
      strokeOf('eraser', [
        [0, 0],
        [1900, 1100],
      ]),
      strokeOf('pen', [[300, 50]], { width: 6 }),
    ];
    expect(inkBounds(strokes)).toEqual({ x: 92, y: 38, width: 220, height: 100 });
    expect(inkBounds([strokes[1]])).toBeNull();
  });

  it('a short stroke in the middle gets the minimum crop around it, enlarged 3.2 times', () => {
    const { crop, scale, hasInk } = snapshotCrop(
      [
        strokeOf('pen', [
          [1000, 600],
          [1004, 600],
        ]),
      ],
      null,
      surface,
    );
    expect(hasInk).toBe(true);
    expect(crop.width).toBeCloseTo(520, 9);
    expect(crop.height).toBeCloseTo(322.4, 9);
    expect(crop.x + crop.width / 2).toBeCloseTo(1002, 9);
    expect(scale).toBe(3.2);
  });

  it('a large crop is enlarged to at most 1800 pixels on its longest side', () => {
    const { crop, scale } = snapshotCrop(
      [
        strokeOf('pen', [
          [100, 100],
          [1800, 1000],
        ]),
      ],
      null,
      surface,
    );
    expect(scale).toBeCloseTo(1800 / crop.width, 9);
  });

  it('ink near the top-left corner gives a crop from (0, 0) that may stay under the minimum', () => {
    const { crop } = snapshotCrop(
      [
        strokeOf('pen', [
          [5, 5],
          [6, 6],
        ]),
      ],
      null,
      surface,
    );
    expect(crop.x).toBe(0);
    expect(crop.y).toBe(0);
    expect(crop.width).toBeLessThan(520);
  });

  it('without ink the picture is the background rectangle, never enlarged; else the whole surface', () => {
    const background = { x: 500, y: 0, width: 1000, height: 1200 };
    expect(snapshotCrop([strokeOf('eraser', [[5, 5]])], background, surface)).toEqual({
      crop: background,
      scale: 1,
      hasInk: false,
    });
    expect(snapshotCrop([], null, surface)).toEqual({ crop: surface, scale: 0.9, hasInk: false });
  });

  it.each([
    [
      { x: -10, y: -10, width: 50, height: 50 },
      { x: 0, y: 0, width: 40, height: 40 },
    ],
    [
      { x: 2100, y: 5, width: 50, height: 50 },
      { x: 2000, y: 5, width: 1, height: 50 },
    ],
  ])('clamps %o into the surface as %o', (r, out) => {
    expect(clampRect(r, surface)).toEqual(out);
  });

  it('the minimum size never exceeds the surface', () => {
    expect(
      ensureMinSize({ x: 10, y: 10, width: 5, height: 5 }, 520, 322.4, { x: 0, y: 0, width: 300, height: 200 }),
    ).toEqual({ x: 0, y: 0, width: 162.5, height: 112.5 });
  });
});

describe('fingerprint', () => {
  it('an empty blank page has the page key, two zeros and no background id', () => {
    expect(boardFingerprint('whiteboard:blank', [], null)).toBe('whiteboard:blank:0:0:');
  });

  const background = {
    id: 'pdf-page-1',
    kind: 'background' as const,
    name: 'a.pdf',
    mime_type: 'image/jpeg',
    data_url: 'data:,',
    size: 1,
  };
  it.each<[string, Parameters<typeof boardFingerprint>, string]>([
    [
      'eraser strokes count, and the last one gives the time',
      ['k', [strokeOf('pen', [[1, 1]], { ended_at: 50 }), strokeOf('eraser', [[1, 1]], { ended_at: 90 })], null],
      'k:2:90:',
    ],
    ['a background alone gives its id', ['pdf-1:1', [], background], 'pdf-1:1:0:0:pdf-page-1'],
    [
      'a last stroke without an end time gives its start',
      ['k', [{ ...strokeOf('pen', [[1, 1]], { started_at: 7 }), ended_at: undefined as unknown as number }], null],
      'k:1:7:',
    ],
  ])('%s', (_name, args, fingerprint) => {
    expect(boardFingerprint(...args)).toBe(fingerprint);
  });

  it('undo and redo give the identity back; a new stroke after undo does not', () => {
    const a = strokeOf(
      'pen',
      [
        [1, 1],
        [2, 2],
      ],
      { started_at: 10, ended_at: 20 },
    );
    const b = strokeOf(
      'pen',
      [
        [1, 1],
        [2, 2],
      ],
      { started_at: 30, ended_at: 40 },
    );
    const c = strokeOf(
      'pen',
      [
        [1, 1],
        [2, 2],
      ],
      { started_at: 50, ended_at: 60 },
    );
    const key = 'whiteboard:blank';
    const h = emptyHistory([a, b]);
    const before = boardFingerprint(key, h.strokes, null);
    expect(boardFingerprint(key, redoStroke(undoStroke(h, key), key).strokes, null)).toBe(before);
    expect(boardFingerprint(key, commitStroke(undoStroke(h, key), c).strokes, null)).not.toBe(before);
  });
});

describe('encoding under the budget', () => {
  interface FakeCanvas {
    width: number;
    height: number;
  }

  /** Canvases whose encodings have a data URL as long as `lengthOf` says; `made` lists every attempt. */
  function fakeSurface(lengthOf: (type: string, quality: number | undefined, pixels: number) => number) {
    const made: string[] = [];
    const surface: PictureSurface<FakeCanvas> = {
      white: (width, height) => [{ width, height }, { drawImage() {} } as unknown as PictureContext],
      encode: async (canvas, type, quality) => {
        made.push(`${type}@${quality ?? '-'}@${canvas.width}`);
        const prefix = `data:${type};base64,`.length;
        // The largest encoding whose data URL is not longer than asked.
        const size = Math.floor((lengthOf(type, quality, canvas.width * canvas.height) - prefix) / 4) * 3;
        return { type, size } as Blob;
      },
    };
    return { made, surface };
  }

  it('measures the data URL an encoding becomes', async () => {
    for (const bytes of [0, 1, 2, 3, 4, 1000]) {
      const blob = new Blob([new Uint8Array(bytes)], { type: 'image/png' });
      const url = await new Promise<string>((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(String(reader.result));
        reader.readAsDataURL(blob);
      });
      expect(dataUrlLength(blob)).toBe(url.length);
    }
  });

  it('keeps a PNG that fits, else the first JPEG quality that fits', async () => {
    const small = fakeSurface((type, q, pixels) => (type === 'image/png' ? pixels * 4 : pixels * (q ?? 1) * 3));
    expect((await encodeLadder({ width: 500, height: 500 }, true, small.surface)).type).toBe('image/png');
    // 1,000,000 px: PNG is 4 M characters; JPEG at 0.78 is 2.34 M, the first within 2.4 M.
    const big = fakeSurface((type, q, pixels) => (type === 'image/png' ? pixels * 4 : pixels * (q ?? 1) * 3));
    expect((await encodeLadder({ width: 1000, height: 1000 }, true, big.surface)).type).toBe('image/jpeg');
    expect(big.made.at(-1)).toBe('image/jpeg@0.78@1000');
  });

  it.each<[number, string]>([
    [SNAPSHOT_BUDGET, 'image/png'],
    [SNAPSHOT_BUDGET + 4, 'image/jpeg'],
  ])('a PNG whose data URL is at most %i characters: %s', async (length, type) => {
    const { surface } = fakeSurface((t) => (t === 'image/png' ? length : 100));
    expect((await encodeLadder({ width: 10, height: 10 }, true, surface)).type).toBe(type);
  });

  it('a page with a background skips the PNG', async () => {
    const { made, surface } = fakeSurface(() => 100);
    expect((await encodeLadder({ width: 10, height: 10 }, false, surface)).type).toBe('image/jpeg');
    expect(made).toEqual(['image/jpeg@0.92@10']);
  });

  it('scales down from the full canvas each time, and gives the smallest JPEG when nothing fits', async () => {
    const over = fakeSurface((_t, _q, pixels) => (pixels > 1_000_000 ? SNAPSHOT_BUDGET + 4 : 100));
    // 1600 × 1000 at 0.68 is 1088 × 680 = 739,840 px: the first downscale that fits.
    await encodeLadder({ width: 1600, height: 1000 }, false, over.surface);
    expect(over.made.at(-1)).toBe('image/jpeg@0.92@1088');
    expect(over.made.filter((m) => m.endsWith('@1312'))).toHaveLength(5);
    const never = fakeSurface(() => SNAPSHOT_BUDGET + 4);
    await encodeLadder({ width: 100, height: 100 }, true, never.surface);
    expect(never.made.at(-1)).toBe('image/jpeg@0.58@54');
    expect(never.made).toHaveLength(1 + 5 + 15);
  });
});

describe('takeSnapshot', () => {
  it('fills identity and counts even when no picture can be made', async () => {
    const asset = {
      id: 'pdf-page-1',
      kind: 'background' as const,
      name: 'a.pdf · 第 2 页',
      mime_type: 'image/jpeg',
      data_url: 'data:,',
      size: 1,
      source_id: 'pdf-1',
      page: 2,
    };
    const strokes = [strokeOf('pen', [[1, 1]], { page_key: 'pdf-1:2', ended_at: 77 })];
    const page = { asset, pageKey: 'pdf-1:2', page: 2, fileName: asset.name };
    const snapshot = takeSnapshot({ canvas: null, ratio: 1, page, pageStrokes: strokes, backgroundRect: null });
    expect(snapshot).toEqual({
      fingerprint: 'pdf-1:2:1:77:pdf-page-1',
      strokeCount: 1,
      assetCount: 1,
      imageDataUrl: '',
      picture: expect.any(Function),
      pageKey: 'pdf-1:2',
      page: 2,
      fileName: 'a.pdf · 第 2 页',
    });
    await expect(snapshot.picture!()).resolves.toBe('');
  });
});

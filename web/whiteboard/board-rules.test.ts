import { describe, expect, it } from 'vitest';
import { applyColorText, parseHexColor, whiteboardPalette } from './colors';
import { BLANK_PAGE_KEY, boardPageInfo, currentBackground, pageKeyOf, rekeyStrokes } from './pages';
import { backingStoreSize, boardMenuPosition, containRect, effectiveRatio, scrollContentHeight } from './surface';
import { strokeOf } from './test-strokes';
import type { WhiteboardAsset } from './types';

const asset = (id: string, extra: Partial<WhiteboardAsset> = {}): WhiteboardAsset => ({
  id,
  kind: 'background',
  name: id,
  mime_type: 'image/jpeg',
  data_url: 'data:,',
  size: 3,
  ...extra,
});

describe('colours', () => {
  it.each([
    ['#abc', '#AABBCC'],
    ['f80', '#FF8800'],
    ['  #2563eb ', '#2563EB'],
    ['2D2622', '#2D2622'],
    ['abcd', null],
    ['#ggg', null],
    ['##abc', null],
    ['', null],
    ['#12345', null],
  ])('%j reads as %s', (text, colour) => {
    expect(parseHexColor(text)).toBe(colour);
  });

  it('applying a colour takes it into the field, clears the error and trades the eraser for the pen', () => {
    const current = { color: '#F57C00', customText: 'abcd', error: 'old', tool: 'eraser' as const };
    expect(applyColorText(current, 'abc')).toEqual({ color: '#AABBCC', customText: '#AABBCC', error: '', tool: 'pen' });
    expect(applyColorText({ ...current, tool: 'circle' }, '#2563EB').tool).toBe('circle');
    expect(applyColorText(current, 'abcd')).toEqual({ ...current, error: '请输入 3 位或 6 位 HEX 色值' });
  });

  it('every palette entry is already in the stored form', () => {
    for (const colour of whiteboardPalette) expect(parseHexColor(colour)).toBe(colour);
  });
});

describe('pages', () => {
  const pdfPage = (p: number, active?: boolean) => asset(`pdf-page-${p}`, { source_id: 'pdf-1', page: p, active });

  it('the current background is the first active one, else the last background; references never count', () => {
    const ref = asset('pdf-1', { kind: 'reference' });
    expect(currentBackground([pdfPage(1), pdfPage(2, true), pdfPage(3, true)])?.id).toBe('pdf-page-2');
    expect(currentBackground([pdfPage(1), pdfPage(2), ref])?.id).toBe('pdf-page-2');
    expect(currentBackground([ref])).toBeNull();
  });

  it.each([
    [null, BLANK_PAGE_KEY],
    [asset('pdf-page-x', { source_id: 'pdf-1', page: 3 }), 'pdf-1:3'],
    [asset('camera-background-1', { source_id: 'camera-photo-1' }), 'camera-photo-1'],
    [asset('image-1'), 'image-1'],
  ])('page key of %o is %s', (a, key) => {
    expect(pageKeyOf(a)).toBe(key);
  });

  it("the page info names the background's page and file", () => {
    expect(boardPageInfo([pdfPage(2, true)])).toEqual({
      asset: pdfPage(2, true),
      pageKey: 'pdf-1:2',
      page: 2,
      fileName: 'pdf-page-2',
    });
  });

  it('strokes without a key join the initial current background; keyed strokes stay', () => {
    const legacy = strokeOf('pen', [[1, 1]], { page_key: undefined as unknown as string });
    const keyed = strokeOf('pen', [[2, 2]], { page_key: BLANK_PAGE_KEY });
    const out = rekeyStrokes([legacy, keyed], [asset('image-9', { active: true })]);
    expect(out.map((s) => s.page_key)).toEqual(['image-9', BLANK_PAGE_KEY]);
    expect(out[1]).toBe(keyed);
  });
});

describe('surface sizes', () => {
  it.each([
    [800.7, 600.2, 1, { width: 800, height: 600 }],
    [333, 101, 1.5, { width: 499, height: 151 }],
    [100, 50, 2, { width: 200, height: 100 }],
  ])('a %s × %s CSS surface at ratio %s has a backing store of %o', (w, h, ratio, size) => {
    expect(backingStoreSize(w, h, ratio)).toEqual(size);
  });

  it.each([
    [undefined, 1],
    [0, 1],
    [Number.NaN, 1],
    [2.25, 2.25],
  ])('ratio %s is used as %s', (given, used) => {
    expect(effectiveRatio(given)).toBe(used);
  });

  it.each([
    [0, 720],
    [359, 720],
    [360.2, 720],
    [360.3, 721],
    [500, 1000],
  ])('a visible height of %s gives scroll content of %s', (visible, content) => {
    expect(scrollContentHeight(visible)).toBe(content);
  });

  it('a background is fitted whole and centred', () => {
    const surface = { width: 800, height: 800 };
    expect(containRect({ width: 400, height: 200 }, surface)).toEqual({ x: 0, y: 200, width: 800, height: 400 });
    expect(containRect({ width: 100, height: 400 }, surface)).toEqual({ x: 300, y: 0, width: 200, height: 800 });
  });

  it.each([
    [
      [50, 40],
      [50, 40],
    ],
    [
      [2, 1],
      [8, 8],
    ],
    [
      [790, 590],
      [624, 504],
    ],
  ])('the board menu asked at %o opens at %o in an 800 × 600 container', ([x, y], [mx, my]) => {
    expect(boardMenuPosition(x, y, { width: 800, height: 600 })).toEqual({ x: mx, y: my });
  });
});

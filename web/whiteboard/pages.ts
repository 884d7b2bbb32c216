// Pages of the board: every background is a page with strokes of its own; without one the blank page is shown.
import type { BoardPageInfo, WhiteboardAsset, WhiteboardStroke } from './types';

export const BLANK_PAGE_KEY = 'whiteboard:blank';

/** The first active background, else the last background, else none. */
export function currentBackground(assets: readonly WhiteboardAsset[]): WhiteboardAsset | null {
  const backgrounds = assets.filter((asset) => asset.kind === 'background');
  return backgrounds.find((asset) => asset.active === true) ?? backgrounds.at(-1) ?? null;
}

export function pageKeyOf(asset: WhiteboardAsset | null | undefined): string {
  if (!asset) return BLANK_PAGE_KEY;
  if (asset.source_id && asset.page !== undefined && asset.page !== null) return `${asset.source_id}:${asset.page}`;
  return asset.source_id || asset.id;
}

/** Strokes saved before pages existed carry no key; they count as drawn on whatever page is asked about. */
export function isStrokeOnPage(stroke: Pick<WhiteboardStroke, 'page_key'>, pageKey: string): boolean {
  return (stroke.page_key || pageKey) === pageKey;
}

export function boardPageInfo(assets: readonly WhiteboardAsset[]): BoardPageInfo {
  const asset = currentBackground(assets);
  return { asset, pageKey: pageKeyOf(asset), page: asset?.page, fileName: asset?.name };
}

/** Strokes without a key join the page of the current background among the given assets. */
export function rekeyStrokes(
  strokes: readonly WhiteboardStroke[],
  assets: readonly WhiteboardAsset[],
): WhiteboardStroke[] {
  const key = pageKeyOf(currentBackground(assets));
  return strokes.map((stroke) => (stroke.page_key ? stroke : { ...stroke, page_key: key }));
}

// Sizes of the drawing surface: its backing store, the scrolling content, the background fit and the menu position.

export interface Size {
  width: number;
  height: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The browser's device pixel ratio, 1 when it gives none usable. */
export function effectiveRatio(devicePixelRatio: number | undefined): number {
  return typeof devicePixelRatio === 'number' && Number.isFinite(devicePixelRatio) && devicePixelRatio > 0
    ? devicePixelRatio
    : 1;
}

/** Device pixels behind a surface of the given CSS size. */
export function backingStoreSize(cssWidth: number, cssHeight: number, ratio: number): Size {
  return { width: Math.floor(cssWidth * ratio), height: Math.floor(cssHeight * ratio) };
}

export const MIN_SCROLL_CONTENT_HEIGHT = 720;

/** The board is twice as tall as the visible area, and never shorter than 720 CSS pixels. */
export function scrollContentHeight(visibleHeight: number): number {
  return Math.max(MIN_SCROLL_CONTENT_HEIGHT, Math.round(2 * visibleHeight));
}

/** The whole picture, aspect kept, centred in the surface. */
export function containRect(picture: Size, surface: Size): Rect {
  const scale = Math.min(surface.width / picture.width, surface.height / picture.height);
  const width = picture.width * scale;
  const height = picture.height * scale;
  return { x: (surface.width - width) / 2, y: (surface.height - height) / 2, width, height };
}

export const BOARD_MENU_WIDTH_ROOM = 176;
export const BOARD_MENU_HEIGHT_ROOM = 96;
const MENU_MARGIN = 8;

/** Keeps the board menu inside its container. */
export function boardMenuPosition(x: number, y: number, container: Size): { x: number; y: number } {
  const clamp = (value: number, high: number) => Math.max(MENU_MARGIN, Math.min(value, high));
  return {
    x: clamp(x, container.width - BOARD_MENU_WIDTH_ROOM),
    y: clamp(y, container.height - BOARD_MENU_HEIGHT_ROOM),
  };
}

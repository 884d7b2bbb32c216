// The stroke list of all pages and the redo list, changed only by these steps. Undo, redo and clear act on one
// page; the other pages' strokes keep their places in the list.
import { isStrokeOnPage } from './pages';
import type { WhiteboardStroke } from './types';

export interface StrokeHistory {
  readonly strokes: readonly WhiteboardStroke[];
  readonly redo: readonly WhiteboardStroke[];
}

export function emptyHistory(strokes: readonly WhiteboardStroke[] = []): StrokeHistory {
  return { strokes, redo: [] };
}

function lastIndexOnPage(list: readonly WhiteboardStroke[], pageKey: string): number {
  for (let i = list.length - 1; i >= 0; i--) if (isStrokeOnPage(list[i], pageKey)) return i;
  return -1;
}

/** A new stroke on any page makes every page's undone strokes unreachable. */
export function startDrawing(history: StrokeHistory): StrokeHistory {
  return history.redo.length === 0 ? history : { ...history, redo: [] };
}

export function commitStroke(history: StrokeHistory, stroke: WhiteboardStroke): StrokeHistory {
  return { ...history, strokes: [...history.strokes, stroke] };
}

export function canUndo(history: StrokeHistory, pageKey: string): boolean {
  return lastIndexOnPage(history.strokes, pageKey) >= 0;
}

export function canRedo(history: StrokeHistory, pageKey: string): boolean {
  return lastIndexOnPage(history.redo, pageKey) >= 0;
}

/** Gives back the same history when the page has nothing to undo. */
export function undoStroke(history: StrokeHistory, pageKey: string): StrokeHistory {
  const i = lastIndexOnPage(history.strokes, pageKey);
  if (i < 0) return history;
  return {
    strokes: [...history.strokes.slice(0, i), ...history.strokes.slice(i + 1)],
    redo: [...history.redo, history.strokes[i]],
  };
}

/** Gives back the same history when the page has nothing to redo. */
export function redoStroke(history: StrokeHistory, pageKey: string): StrokeHistory {
  const i = lastIndexOnPage(history.redo, pageKey);
  if (i < 0) return history;
  return {
    strokes: [...history.strokes, history.redo[i]],
    redo: [...history.redo.slice(0, i), ...history.redo.slice(i + 1)],
  };
}

export function clearPage(history: StrokeHistory, pageKey: string): StrokeHistory {
  return {
    strokes: history.strokes.filter((stroke) => !isStrokeOnPage(stroke, pageKey)),
    redo: history.redo.filter((stroke) => !isStrokeOnPage(stroke, pageKey)),
  };
}

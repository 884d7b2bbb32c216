// Identity of a page's content: it changes with the page, the number of its strokes, the time of its last stroke
// and its background, so undoing and redoing a stroke gives the same identity back.
import type { WhiteboardAsset, WhiteboardStroke } from './types';

export function boardFingerprint(
  pageKey: string,
  pageStrokes: readonly WhiteboardStroke[],
  background: WhiteboardAsset | null,
): string {
  const last = pageStrokes.at(-1);
  const lastTime = last ? (last.ended_at ?? last.started_at ?? 0) : 0;
  return [pageKey, pageStrokes.length, lastTime, background?.id ?? ''].join(':');
}

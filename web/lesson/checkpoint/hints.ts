// Activity marks. Marks of one kind that follow each other closely say nothing new, and the list is
// capped so a long lesson does not grow its record without end.
import type { LessonHint, LessonHintType } from './records';

/** A mark of the same type as the last one within this much lesson time is dropped. */
export const HINT_REPEAT_WINDOW_MS = 30_000;
export const MAX_LESSON_HINTS = 21;
/** Wall-clock gap between two requests for a writing mark while the pupil keeps drawing. */
export const WRITING_MARK_GAP_MS = 20_000;

/**
 * The list with a mark of `type` at lesson time `t` appended, or the very same list when the mark is a
 * repeat. The input list is never changed.
 */
export function appendLessonHint(hints: readonly LessonHint[], type: LessonHintType, t: number): readonly LessonHint[] {
  const last = hints.length > 0 ? hints[hints.length - 1] : undefined;
  if (last && last.type === type && t - last.t < HINT_REPEAT_WINDOW_MS) return hints;
  return [...hints.slice(-(MAX_LESSON_HINTS - 1)), { t, type }];
}

/** Whether board activity at wall time `nowMs` may ask for a writing mark; 0 means "never asked yet". */
export function writingMarkDue(lastWritingHintAt: number, nowMs: number): boolean {
  return nowMs - lastWritingHintAt >= WRITING_MARK_GAP_MS;
}

import { useEffect, useLayoutEffect, useMemo, useRef } from 'react';
import { windowTimers } from '../autosave/environment';
import { createBoardActivity, type BoardActivity } from '../checkpoint/board-activity';
import type { LessonHintType } from '../checkpoint/records';
import { penIsDown } from '../../whiteboard/pen';

export interface BoardActivityInput {
  markDirty: () => void;
  flush: () => Promise<void>;
  addLessonHint: (type: LessonHintType) => void;
  scheduleIdleBoardAnalysis: () => void;
}

export type BoardCallbacks = Omit<BoardActivity, 'dispose'>;

/**
 * The whiteboard's onChange and onActivity for this lesson. They keep their identity for the page's life and
 * call the newest of the page's functions; leaving the lesson drops a pending pen-stop sync.
 */
export function useBoardActivity(input: BoardActivityInput): BoardCallbacks {
  const latest = useRef(input);
  useLayoutEffect(() => {
    latest.current = input;
  });
  const activity = useRef<BoardActivity | null>(null);
  useEffect(() => {
    const created = createBoardActivity({
      timers: windowTimers,
      now: () => Date.now(),
      markDirty: () => latest.current.markDirty(),
      flush: () => latest.current.flush(),
      addLessonHint: (type) => latest.current.addLessonHint(type),
      scheduleIdleBoardAnalysis: () => latest.current.scheduleIdleBoardAnalysis(),
      logError: (message, err) => console.error(message, err),
      penIsDown,
    });
    activity.current = created;
    return () => {
      created.dispose();
      activity.current = null;
    };
  }, []);
  return useMemo(
    () => ({
      handleWhiteboardChange: () => activity.current?.handleWhiteboardChange(),
      handleWhiteboardActivity: () => activity.current?.handleWhiteboardActivity(),
    }),
    [],
  );
}

// What the whiteboard's two callbacks do for the lesson record: every change marks the lesson dirty, a
// pause in writing synchronises the draft, and sustained writing leaves a "writing" mark now and then.
import { writingMarkDue } from './hints';
import type { LessonHintType } from './records';

/** The draft is synchronised this long after the last stroke or change. */
export const PEN_STOP_SYNC_MS = 2000;

export interface ActivityTimers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

export interface BoardActivityDeps {
  timers: ActivityTimers;
  /** Wall clock in epoch ms (the writing-mark gate is wall time, not lesson time). */
  now: () => number;
  markDirty: () => void;
  flush: () => Promise<void>;
  addLessonHint: (type: LessonHintType) => void;
  scheduleIdleBoardAnalysis: () => void;
  logError: (message: string, err: unknown) => void;
  /** Whether the pupil is drawing a stroke right now. */
  penIsDown?: () => boolean;
}

export interface BoardActivity {
  /** The board changed: a stroke added, undone or redone, a page cleared, assets changed. */
  handleWhiteboardChange: () => void;
  /** A finished stroke long enough to count as writing. */
  handleWhiteboardActivity: () => void;
  /** Drops the pending pen-stop sync (the page leaves the lesson). */
  dispose: () => void;
}

export function createBoardActivity(deps: BoardActivityDeps): BoardActivity {
  let penStopSyncTimer: unknown = null;
  // Not restored on reload: the first writing of a page run always asks for a mark, and the hint list
  // itself still drops it when the last restored mark is a recent writing mark.
  let lastWritingHintAt = 0;

  const cancelPenStop = () => {
    if (penStopSyncTimer !== null) deps.timers.clearTimeout(penStopSyncTimer);
    penStopSyncTimer = null;
  };

  const restartPenStop = () => {
    cancelPenStop();
    penStopSyncTimer = deps.timers.setTimeout(() => {
      penStopSyncTimer = null;
      // Writing again: the pupil has not stopped after all, and the stroke's end starts the wait anew.
      if (deps.penIsDown?.()) {
        restartPenStop();
        return;
      }
      deps.flush().catch((err: unknown) => deps.logError('停笔后同步课堂草稿失败：', err));
    }, PEN_STOP_SYNC_MS);
  };

  return {
    handleWhiteboardChange() {
      deps.markDirty();
      restartPenStop();
    },
    handleWhiteboardActivity() {
      restartPenStop();
      deps.scheduleIdleBoardAnalysis();
      const now = deps.now();
      if (writingMarkDue(lastWritingHintAt, now)) {
        lastWritingHintAt = now;
        deps.addLessonHint('writing');
      }
    },
    dispose: cancelPenStop,
  };
}

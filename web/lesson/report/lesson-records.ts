// The lesson's own records as the report and the lesson files read them.
import type { PersonaKey } from '../../courses/types';
import type { DialogueItem, TranscriptEntry } from '../../tutor/dialogue';
import type { WhiteboardAsset, WhiteboardStroke } from '../../whiteboard/types';
import type { LessonHint } from '../checkpoint/records';

export type { DialogueItem, LessonHint, TranscriptEntry };

/** What a finished lesson hands to its files and its course record. */
export interface FinishedLesson {
  courseId: string;
  /** The lesson's start as fixed at its first load. */
  lessonStartedAt: string;
  /** The lesson clock as last ticked before the end button was pressed. */
  clockElapsedMs: number;
  persona: PersonaKey;
  transcript: readonly TranscriptEntry[];
  /** The dialogue as it is saved: no blank, partial or placeholder items. */
  savedItems: readonly DialogueItem[];
  /** From the whiteboard handle; empty without a board. */
  strokes: readonly WhiteboardStroke[];
  assets: readonly WhiteboardAsset[];
  hints: readonly LessonHint[];
}

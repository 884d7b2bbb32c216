// The records a lesson is saved as. The board and the dialogue own their records; the save passes them on.
import type { DialogueItem, TranscriptEntry } from '../../tutor/dialogue';
import type { WhiteboardAsset, WhiteboardStroke } from '../../whiteboard/types';

export type { DialogueItem, PendingAnswer, TranscriptEntry } from '../../tutor/dialogue';
export type { WhiteboardAsset, WhiteboardStroke } from '../../whiteboard/types';

export type LessonHintType = 'writing' | 'speaking' | 'ai_question' | 'ai_prompt';

/** One activity mark: what happened and when, in lesson milliseconds. */
export interface LessonHint {
  t: number;
  type: LessonHintType;
}

/** Everything needed to resume a lesson, as one record. */
export interface LessonCheckpoint {
  startedAt: string;
  elapsedMs: number;
  strokes: WhiteboardStroke[];
  assets: WhiteboardAsset[];
  aiItems: DialogueItem[];
  transcript: TranscriptEntry[];
  hints: LessonHint[];
  speakingMs: number;
  longSilenceCount: number;
}

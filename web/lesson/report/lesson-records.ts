// The lesson's own records as the report and the lesson files read them.
import type { PersonaKey } from '../../courses/types';
import type { WhiteboardAsset, WhiteboardStroke } from '../../whiteboard/types';

/** One entry of the lesson's AI dialogue. */
export interface DialogueItem {
  role: 'user' | 'assistant';
  content: string;
  /** Lesson ms; within one role it identifies the item. */
  t: number;
  partial?: boolean;
}

/** One utterance of the lesson transcript. */
export interface TranscriptEntry {
  t: number;
  text: string;
  speaker: 'student' | 'ai';
}

/** One activity mark of the lesson. */
export interface LessonHint {
  t: number;
  type: 'writing' | 'speaking' | 'ai_question' | 'ai_prompt';
}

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

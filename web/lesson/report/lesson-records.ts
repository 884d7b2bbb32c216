// The lesson's own records as the report and the lesson files read them.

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

// The records a lesson is saved as. The board and dialogue records are listed with the fields the save
// reads and passes on; the modules that draw and talk own their meaning.

export type LessonHintType = 'writing' | 'speaking' | 'ai_question' | 'ai_prompt';

/** One activity mark: what happened and when, in lesson milliseconds. */
export interface LessonHint {
  t: number;
  type: LessonHintType;
}

export interface StrokePoint {
  x: number;
  y: number;
  t: number;
}

export interface WhiteboardStroke {
  tool: string;
  color: string;
  width: number;
  points: StrokePoint[];
  started_at: number;
  ended_at: number;
  page_key: string;
  page?: number;
  source_name?: string;
}

export interface WhiteboardAsset {
  id: string;
  kind: 'background' | 'reference';
  name: string;
  mime_type: string;
  data_url: string;
  size: number;
  active?: boolean;
  source_id?: string;
  page?: number;
  page_count?: number;
}

export interface DialogueItem {
  role: 'user' | 'assistant';
  content: string;
  t: number;
  partial?: boolean;
}

export interface TranscriptEntry {
  t: number;
  text: string;
  speaker: 'student' | 'ai';
}

/** The AI answer being produced; its dialogue item is the assistant item with the same `t`. */
export interface PendingAnswer {
  seq: number;
  t: number;
  finalized: boolean;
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

// Builds the lesson's checkpoint from the page's state. Every list is copied, so a checkpoint that has
// been stored or sent never changes when the page goes on appending to its own lists.
import type {
  DialogueItem,
  LessonCheckpoint,
  LessonHint,
  PendingAnswer,
  TranscriptEntry,
  WhiteboardAsset,
  WhiteboardStroke,
} from './records';

export interface CheckpointSource {
  startedAt: string;
  elapsedMs: number;
  /** The board's strokes and assets; the ones restored at load when no board is mounted. */
  strokes: readonly WhiteboardStroke[];
  assets: readonly WhiteboardAsset[];
  /** The dialogue as it is saved (blank, partial and placeholder items already left out). */
  savedItems: readonly DialogueItem[];
  pendingAnswer: PendingAnswer | null;
  transcript: readonly TranscriptEntry[];
  hints: readonly LessonHint[];
  speakingMs: number;
  longSilenceCount: number;
}

/** An answer still streaming is not part of the lesson yet: a resumed lesson must not show half of it. */
function isUnfinishedAnswer(item: DialogueItem, pending: PendingAnswer | null): boolean {
  return pending !== null && !pending.finalized && item.role === 'assistant' && item.t === pending.t;
}

export function buildCheckpoint(source: CheckpointSource): LessonCheckpoint {
  return {
    startedAt: source.startedAt,
    elapsedMs: source.elapsedMs,
    strokes: [...source.strokes],
    assets: [...source.assets],
    aiItems: source.savedItems.filter((item) => !isUnfinishedAnswer(item, source.pendingAnswer)),
    transcript: [...source.transcript],
    hints: [...source.hints],
    speakingMs: source.speakingMs,
    longSilenceCount: source.longSilenceCount,
  };
}

/**
 * Whether a checkpoint records a lesson that already ran: time on its clock, or something said or drawn.
 * Dialogue items and marks alone do not count.
 */
export function checkpointHasContent(checkpoint: Partial<LessonCheckpoint>): boolean {
  return (
    (checkpoint.elapsedMs ?? 0) > 0 ||
    (checkpoint.transcript?.length ?? 0) > 0 ||
    (checkpoint.strokes?.length ?? 0) > 0 ||
    (checkpoint.assets?.length ?? 0) > 0
  );
}

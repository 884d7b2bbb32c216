// A checkpoint as read back from storage. Records written by older versions may lack lists (assets came
// later); every reader gets them as empty lists instead of guarding each use.
import type { LessonCheckpoint } from './records';

function list<T>(value: T[] | null | undefined): T[] {
  return Array.isArray(value) ? value : [];
}

function count(value: number | null | undefined): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** `fallbackStartedAt` stands in for a missing start (a session stored without a checkpoint). */
export function completeCheckpoint(
  stored: Partial<LessonCheckpoint> | null | undefined,
  fallbackStartedAt: string,
): LessonCheckpoint {
  const cp = stored ?? {};
  return {
    startedAt: typeof cp.startedAt === 'string' && cp.startedAt !== '' ? cp.startedAt : fallbackStartedAt,
    elapsedMs: count(cp.elapsedMs),
    strokes: list(cp.strokes),
    assets: list(cp.assets),
    aiItems: list(cp.aiItems),
    transcript: list(cp.transcript),
    hints: list(cp.hints),
    speakingMs: count(cp.speakingMs),
    longSilenceCount: count(cp.longSilenceCount),
  };
}

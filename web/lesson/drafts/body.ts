// The request bodies of the cloud draft, built from the lesson checkpoint. The pupil's speaking time and
// silence count stay on the device; the report carries them.
import type { LessonCheckpoint } from '../checkpoint/records';
import type { DraftCreationBody, RecordDraftBody } from './records';

export function buildRecordDraftBody(
  courseId: string,
  checkpoint: LessonCheckpoint,
  revision: number,
): RecordDraftBody {
  return {
    revision,
    started_at: checkpoint.startedAt,
    duration_sec: Math.max(0, Math.floor(checkpoint.elapsedMs / 1000)),
    transcription: { course_id: courseId, items: checkpoint.transcript },
    ai_transcript: { course_id: courseId, items: checkpoint.aiItems },
    whiteboard: {
      course_id: courseId,
      started_at: checkpoint.startedAt,
      strokes: checkpoint.strokes,
      assets: checkpoint.assets ?? [],
    },
    hints: { course_id: courseId, items: checkpoint.hints },
  };
}

export function draftCreationBody(courseId: string, idempotencyKey: string, startedAt: string): DraftCreationBody {
  return { course_id: courseId, idempotency_key: idempotencyKey, started_at: startedAt };
}

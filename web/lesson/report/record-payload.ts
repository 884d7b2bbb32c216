// The desktop course record: one compact JSON text handed unchanged to the record submission.
import type { DialogueItem, FinishedLesson, LessonHint, TranscriptEntry } from './lesson-records';
import { roundHalfUp, type SummaryReport } from './summary-report';
import type { PersonaKey } from '../../courses/types';
import type { WhiteboardAsset, WhiteboardStroke } from '../../whiteboard/types';

export type VideoExtension = 'webm' | 'mp4';
export type VideoContentType = '' | 'video/webm' | 'video/mp4';

export interface CourseRecordPayload {
  course_id: string;
  started_at: string;
  ended_at: string;
  duration_sec: number;
  transcription: { course_id: string; items: readonly TranscriptEntry[] };
  ai_transcript: { course_id: string; persona: PersonaKey; items: readonly DialogueItem[] };
  whiteboard: {
    course_id: string;
    started_at: string;
    strokes: readonly WhiteboardStroke[];
    assets: readonly WhiteboardAsset[];
  };
  hints: { course_id: string; items: readonly LessonHint[] };
  summary_report: SummaryReport;
  /** The local session's id; left out when the lesson has no session. */
  idempotency_key?: string;
  video_size: number;
  video_duration: number;
  video_content_type: VideoContentType;
}

export interface RecordSubmission {
  /** ISO time the payload is built. */
  endedAt: string;
  report: SummaryReport;
  /** Id of the lesson's local session, when it has one. */
  sessionId?: string | null;
  /** The video to be uploaded after the record, if any. */
  video: { extension: VideoExtension; size: number } | null;
}

export function videoContentType(extension: VideoExtension): VideoContentType {
  return extension === 'mp4' ? 'video/mp4' : 'video/webm';
}

export function lessonDurationSec(clockElapsedMs: number): number {
  return roundHalfUp(clockElapsedMs / 1000);
}

export function buildCourseRecordPayload(lesson: FinishedLesson, submission: RecordSubmission): CourseRecordPayload {
  const courseId = lesson.courseId;
  const durationSec = lessonDurationSec(lesson.clockElapsedMs);
  const { video } = submission;
  const head = {
    course_id: courseId,
    started_at: lesson.lessonStartedAt,
    ended_at: submission.endedAt,
    duration_sec: durationSec,
    transcription: { course_id: courseId, items: lesson.transcript },
    ai_transcript: { course_id: courseId, persona: lesson.persona, items: lesson.savedItems },
    whiteboard: {
      course_id: courseId,
      started_at: lesson.lessonStartedAt,
      strokes: lesson.strokes,
      assets: lesson.assets,
    },
    hints: { course_id: courseId, items: lesson.hints },
    summary_report: submission.report,
  };
  const tail = {
    video_size: video ? video.size : 0,
    video_duration: durationSec,
    video_content_type: video ? videoContentType(video.extension) : ('' as const),
  };
  return submission.sessionId ? { ...head, idempotency_key: submission.sessionId, ...tail } : { ...head, ...tail };
}

/** The compact JSON text the record submission sends byte for byte. */
export function courseRecordPayloadText(payload: CourseRecordPayload): string {
  return JSON.stringify(payload);
}

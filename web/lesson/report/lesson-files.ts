// Names and contents of the files a finished desktop lesson leaves in its course folder. The JSON files are
// indented by 2 spaces; the video is written as bytes by the caller.
import type { CourseInfo } from '../../courses/types';
import type { FinishedLesson } from './lesson-records';
import type { VideoExtension } from './record-payload';
import type { SummaryReport } from './summary-report';

export interface LessonJsonFile {
  name: string;
  content: string;
}

const json = (name: string, value: unknown): LessonJsonFile => ({ name, content: JSON.stringify(value, null, 2) });

export function videoFileName(extension: VideoExtension): string {
  return `video.${extension}`;
}

/** The files in the order they are written; the video only when there is a recording to keep. */
export function lessonFileNames(videoExtension: VideoExtension | null): string[] {
  return [
    'whiteboard.json',
    'transcription.json',
    'ai_dialog.json',
    'hints.json',
    ...(videoExtension ? [videoFileName(videoExtension)] : []),
    'summary.json',
    'meta.json',
  ];
}

export function whiteboardFile(lesson: FinishedLesson): LessonJsonFile {
  return json('whiteboard.json', {
    course_id: lesson.courseId,
    started_at: lesson.lessonStartedAt,
    strokes: lesson.strokes,
    assets: lesson.assets,
  });
}

export function transcriptionFile(lesson: FinishedLesson): LessonJsonFile {
  return json('transcription.json', { course_id: lesson.courseId, items: lesson.transcript });
}

export function aiDialogFile(lesson: FinishedLesson): LessonJsonFile {
  return json('ai_dialog.json', { course_id: lesson.courseId, persona: lesson.persona, items: lesson.savedItems });
}

export function hintsFile(lesson: FinishedLesson): LessonJsonFile {
  return json('hints.json', { course_id: lesson.courseId, items: lesson.hints });
}

export function summaryFile(report: SummaryReport): LessonJsonFile {
  return json('summary.json', report);
}

export interface MetaInput {
  course: Pick<CourseInfo, 'course_id' | 'subject' | 'chapter' | 'duration_minutes' | 'record_enabled'>;
  lesson: Pick<FinishedLesson, 'lessonStartedAt' | 'persona'>;
  /** ISO time the file is made. */
  endedAt: string;
  /** Video was on and the recording is not empty. */
  recordingKept: boolean;
}

export function metaFile({ course, lesson, endedAt, recordingKept }: MetaInput): LessonJsonFile {
  return json('meta.json', {
    course_id: course.course_id,
    subject: course.subject,
    chapter: course.chapter,
    started_at: lesson.lessonStartedAt,
    ended_at: endedAt,
    duration_minutes: course.duration_minutes,
    persona: lesson.persona,
    record_enabled: course.record_enabled,
    has_video: recordingKept && course.record_enabled,
  });
}

// The desktop commands of the lesson: cloud drafts, record submission, video upload and the course
// folder. The course-folder commands exist only in the desktop form; callers test `isDesktopShell()` first.
import { invokeCommand } from '../core/bridge';
import type { DraftSyncResult, SubmitRecordResult } from './types';

export interface SyncDraftArgs {
  courseId: string;
  idempotencyKey: string;
  startedAt: string;
  updatePayload: string;
  recordId?: string | null;
  revision?: number | null;
}

/** A first synchronisation has neither record id nor revision; the keys are then left out entirely. */
export function syncDraftCommand(args: SyncDraftArgs): Promise<DraftSyncResult> {
  const body: Record<string, unknown> = {
    courseId: args.courseId,
    idempotencyKey: args.idempotencyKey,
    startedAt: args.startedAt,
    updatePayload: args.updatePayload,
  };
  if (args.recordId !== undefined && args.recordId !== null) body.recordId = args.recordId;
  if (args.revision !== undefined && args.revision !== null) body.revision = args.revision;
  return invokeCommand<DraftSyncResult>('sync_classroom_draft', body);
}

export function submitCourseRecord(payload: string): Promise<SubmitRecordResult> {
  return invokeCommand<SubmitRecordResult>('submit_course_record', { payload });
}

export function uploadVideoFile(uploadUrl: string, filePath: string, contentType: string): Promise<number> {
  return invokeCommand<number>('upload_video_file', { uploadUrl, filePath, contentType });
}

export function completeUpload(recordId: string, key: string, size: number): Promise<null> {
  return invokeCommand<null>('complete_upload', { recordId, key, size });
}

export function ensureCourseDir(courseId: string): Promise<string> {
  return invokeCommand<string>('ensure_course_dir', { courseId });
}

export function saveCourseJson(courseId: string, filename: string, content: string): Promise<string> {
  return invokeCommand<string>('save_course_json', { courseId, filename, content });
}

export function appendCourseFileB64(
  courseId: string,
  filename: string,
  b64: string,
  truncate: boolean,
): Promise<string> {
  return invokeCommand<string>('append_course_file_b64', { courseId, filename, b64, truncate });
}

export function courseVideoPath(courseId: string, filename: string): Promise<string> {
  return invokeCommand<string>('course_video_path', { courseId, filename });
}

/** Joins the lesson's recorded runs (the named first file and its "-2", "-3", …) into the first file; its size. */
export function joinCourseVideos(courseId: string, filename: string, runs: number): Promise<number> {
  return invokeCommand<number>('join_course_videos', { courseId, filename, runs });
}

/** Removes the lesson's video: the named first file and every later run of it. Answers how many files went. */
export function removeCourseVideos(courseId: string, filename: string): Promise<number> {
  return invokeCommand<number>('remove_course_videos', { courseId, filename });
}

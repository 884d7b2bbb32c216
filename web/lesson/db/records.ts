// Records of the browser lesson database: the lesson's local session, the recorded video's segments and
// the per-course lesson preference of each pupil. All times are ISO-8601 UTC texts, which sort correctly as text.
import type { CourseInfo } from '../../courses/types';
import type { LessonCheckpoint } from '../checkpoint/records';

export type LocalSessionStatus = 'draft' | 'recording' | 'paused' | 'closed';
export type ServerSyncStatus = 'local-only' | 'pending' | 'synced' | 'conflict';
export type ServerSubmissionStatus = 'pending' | 'submitting' | 'submitted' | 'failed';

export interface MediaUploadState {
  idempotencyKey: string;
  mimeType: string;
  status: 'uploading' | 'processing' | 'completed' | 'failed';
  serverSessionId: string;
  serverAssetId: string;
  completedAt?: string;
  error?: string;
}

export interface LocalLessonSession {
  id: string;
  courseId: string;
  title: string;
  status: LocalSessionStatus;
  note: string;
  createdAt: string;
  updatedAt: string;
  lastCheckpointAt: string;
  courseSnapshot?: CourseInfo;
  checkpoint: LessonCheckpoint;
  serverSyncStatus: ServerSyncStatus;
  serverRecordId?: string;
  serverRevision?: number;
  serverSyncedAt?: string;
  /**
   * The pupil under whose sign-in the cloud answered `serverRecordId`. Only they may have the draft made again
   * when the cloud no longer finds it: a lesson claimed by another pupil still names the first pupil's draft.
   */
  serverRecordStudentId?: string;
  serverSubmissionStatus?: ServerSubmissionStatus;
  serverSubmissionError?: string;
  serverSubmittedAt?: string;
  recordingDisabledForLesson?: boolean;
  mediaUpload?: MediaUploadState;
  /**
   * The pupil whose lesson this is (`lessonOwner` of the signed-in pupil): on a shared device only they
   * resume it. A session stored without one goes to the first pupil who opens its course.
   */
  studentId?: string;
  /**
   * The cloud's time (as its answers told it) when the kept-video sweep first found this lesson's video kept on
   * the device, unsent: its 7 days count from here, on the cloud's clock, whatever the device's clock said then.
   */
  keptVideoSince?: string;
}

export type SegmentUploadStatus = 'pending' | 'uploading' | 'committed' | 'failed';

export interface VideoSegment {
  id: string;
  sessionId: string;
  sequence: number;
  mimeType: string;
  size: number;
  durationMs: number;
  createdAt: string;
  blob: Blob;
  uploadStatus?: SegmentUploadStatus;
  uploadAttempts: number;
  uploadError?: string;
  sha256?: string;
  serverPartId?: string;
  committedAt?: string;
  /**
   * True on the first segment of a recorder run that could not be joined on to the video stored before it: the
   * segments then hold more than one video and are not sent as one.
   */
  separateRun?: boolean;
}

/** One pupil's choice for one course, as the page reads and writes it. */
export interface LessonPreference {
  courseId: string;
  recordingDisabledForLesson: boolean;
  updatedAt?: string;
  expiresAt?: string;
  /**
   * The pupil (`lessonOwner`) who made the choice: on a shared device it is theirs alone. Absent on a choice stored
   * by an earlier version of the page, which kept one choice per course for whoever opened it.
   */
  studentId?: string;
}

/** A pupil's own choice inside the course's record. */
export interface PupilLessonPreference {
  recordingDisabledForLesson: boolean;
  updatedAt: string;
  expiresAt?: string;
}

/**
 * The record of `lesson_preferences`, one per course: each pupil's choice under `pupils`; the fields beside it are
 * what an earlier version stored for the course as a whole, kept as they were.
 */
export interface StoredLessonPreference {
  courseId: string;
  recordingDisabledForLesson?: boolean;
  updatedAt?: string;
  expiresAt?: string;
  pupils?: Record<string, PupilLessonPreference>;
}

export interface SegmentSummary {
  count: number;
  totalBytes: number;
  lastSavedAt: string | null;
  nextSequence: number;
}

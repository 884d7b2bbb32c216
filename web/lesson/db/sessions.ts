// Pure builders of local session records: a new session, the empty checkpoint, and a session carrying a
// new checkpoint. None of them touches the database.
import type { CourseInfo } from '../../courses/types';
import type { LessonCheckpoint } from '../checkpoint/records';
import type { LocalLessonSession, LocalSessionStatus, ServerSyncStatus } from './records';

export const DEMO_COURSE_ID = 'pwa-local-demo';
export const DEMO_SESSION_TITLE = 'PWA 本地恢复样机';

type Clock = Date | number;

function iso(now: Clock): string {
  return new Date(typeof now === 'number' ? now : now.getTime()).toISOString();
}

function epoch(now: Clock): number {
  return typeof now === 'number' ? now : now.getTime();
}

/** Up to 8 base-36 digits of a uniform random number in [0, 1). */
export function randomSessionSuffix(random: () => number = Math.random): string {
  const text = random().toString(36);
  const point = text.indexOf('.');
  return point < 0 ? '' : text.slice(point + 1, point + 9);
}

export function emptyCheckpoint(startedAt: string = new Date().toISOString()): LessonCheckpoint {
  return {
    startedAt,
    elapsedMs: 0,
    strokes: [],
    assets: [],
    aiItems: [],
    transcript: [],
    hints: [],
    speakingMs: 0,
    longSilenceCount: 0,
  };
}

export interface NewSessionInput {
  course?: CourseInfo;
  /** The pupil whose lesson it is; left out when not given. */
  studentId?: string;
  courseId?: string;
  title?: string;
  now?: Clock;
  random?: () => number;
}

export function newLocalSession(input: NewSessionInput = {}): LocalLessonSession {
  const now = input.now ?? Date.now();
  const at = iso(now);
  return {
    id: `local-${epoch(now)}-${randomSessionSuffix(input.random)}`,
    courseId: input.course?.course_id || input.courseId || DEMO_COURSE_ID,
    title: input.title || input.course?.chapter || DEMO_SESSION_TITLE,
    status: 'draft',
    note: '',
    createdAt: at,
    updatedAt: at,
    lastCheckpointAt: at,
    courseSnapshot: input.course,
    checkpoint: emptyCheckpoint(at),
    serverSyncStatus: 'local-only',
    ...(input.studentId ? { studentId: input.studentId } : {}),
  };
}

export interface WithCheckpointOptions {
  now?: Clock;
  status?: LocalSessionStatus;
  course?: CourseInfo;
  syncStatus?: ServerSyncStatus;
}

export function withCheckpoint(
  session: LocalLessonSession,
  checkpoint: LessonCheckpoint,
  options: WithCheckpointOptions = {},
): LocalLessonSession {
  const at = iso(options.now ?? Date.now());
  return {
    ...session,
    status: options.status ?? session.status,
    courseSnapshot: options.course ?? session.courseSnapshot,
    checkpoint,
    updatedAt: at,
    lastCheckpointAt: at,
    serverSyncStatus: options.syncStatus ?? 'pending',
  };
}

// The page's operations on the browser lesson database, one transaction each.
import { runLessonOperation } from './connection';
import { pickLatestOpenSession } from './open-session';
import type {
  LessonPreference,
  LocalLessonSession,
  PupilLessonPreference,
  StoredLessonPreference,
  VideoSegment,
} from './records';

export const MISSING_SEGMENT_TEXT = '本地媒体分段不存在，无法更新上传状态。';
export const MISSING_SESSION_TEXT = '本地课堂不存在，无法更新。';

export function putLocalSession(session: LocalLessonSession): Promise<void> {
  return runLessonOperation<void>('sessions', 'readwrite', (store, op) => op.request(store.put(session)));
}

export function getLocalSession(id: string): Promise<LocalLessonSession | null> {
  return runLessonOperation<LocalLessonSession | null>('sessions', 'readonly', (store, op) =>
    op.request(store.get(id), (value) => op.result((value as LocalLessonSession | undefined) ?? null)),
  );
}

/**
 * Merges `patch` over the stored record `id` of `storeName` in one transaction, so that a page saving the same
 * lesson meanwhile loses nothing of its own; a field given as undefined is removed, a missing record fails.
 */
function mergeStored<T>(
  storeName: 'sessions' | 'segments',
  id: string,
  patch: Partial<T>,
  missing: string,
): Promise<T> {
  return runLessonOperation<T>(storeName, 'readwrite', (store, op) =>
    op.request(store.get(id), (value) => {
      if (!value) {
        op.fail(new Error(missing));
        return;
      }
      const merged: Record<string, unknown> = { ...(value as Record<string, unknown>) };
      for (const [key, field] of Object.entries(patch)) {
        if (field === undefined) delete merged[key];
        else merged[key] = field;
      }
      op.request(store.put(merged));
      op.result(merged as T);
    }),
  );
}

/** Merges `patch` over the stored session; see `mergeStored`. */
export function updateLocalSession(id: string, patch: Partial<LocalLessonSession>): Promise<LocalLessonSession> {
  return mergeStored('sessions', id, patch, MISSING_SESSION_TEXT);
}

export function latestOpenSessionForCourse(courseId: string, studentId: string): Promise<LocalLessonSession | null> {
  return runLessonOperation<LocalLessonSession | null>('sessions', 'readonly', (store, op) =>
    op.request(store.getAll(), (all) =>
      op.result(pickLatestOpenSession(all as LocalLessonSession[], courseId, studentId)),
    ),
  );
}

/** Expired when `expiresAt` reads as a time at or before now; a missing or unreadable one never expires. */
export function isPreferenceExpired(preference: { expiresAt?: string }, now: number): boolean {
  if (!preference.expiresAt) return false;
  const expires = new Date(preference.expiresAt).getTime();
  return !Number.isNaN(expires) && expires <= now;
}

/**
 * The pupil's own unexpired choice for the course; failing that, the course's choice stored by an earlier version
 * (without `studentId`: whom it belongs to is for the caller to decide); else null.
 */
export async function getLessonPreference(
  courseId: string,
  studentId: string,
  now: number = Date.now(),
): Promise<LessonPreference | null> {
  const stored = await runLessonOperation<StoredLessonPreference | null>(
    'lesson_preferences',
    'readonly',
    (store, op) =>
      op.request(store.get(courseId), (value) => op.result((value as StoredLessonPreference | undefined) ?? null)),
  );
  if (!stored) return null;
  const own = Object.hasOwn(stored.pupils ?? {}, studentId) ? stored.pupils?.[studentId] : undefined;
  if (own && !isPreferenceExpired(own, now)) return { courseId, ...own, studentId };
  if (typeof stored.recordingDisabledForLesson !== 'boolean' || isPreferenceExpired(stored, now)) return null;
  const { pupils: _pupils, ...earlier } = stored;
  return { ...earlier, courseId, recordingDisabledForLesson: stored.recordingDisabledForLesson };
}

/**
 * Stores the choice as its pupil's (`studentId`) within the course's record, `updatedAt` set to now when empty or
 * missing; other pupils' unexpired choices and an earlier version's are kept, expired ones dropped. One transaction.
 */
export function putLessonPreference(
  preference: LessonPreference & { studentId: string },
  now: number = Date.now(),
): Promise<void> {
  const { courseId, studentId } = preference;
  const own: PupilLessonPreference = {
    recordingDisabledForLesson: preference.recordingDisabledForLesson,
    updatedAt: preference.updatedAt || new Date(now).toISOString(),
    ...(preference.expiresAt ? { expiresAt: preference.expiresAt } : {}),
  };
  return runLessonOperation<void>('lesson_preferences', 'readwrite', (store, op) =>
    op.request(store.get(courseId), (value) => {
      const stored = (value as StoredLessonPreference | undefined) ?? { courseId };
      const pupils: Record<string, PupilLessonPreference> = {};
      for (const [pupil, choice] of Object.entries(stored.pupils ?? {})) {
        if (!isPreferenceExpired(choice, now)) pupils[pupil] = choice;
      }
      pupils[studentId] = own;
      op.request(store.put({ ...stored, courseId, pupils }));
    }),
  );
}

export function listSegments(sessionId: string): Promise<VideoSegment[]> {
  return runLessonOperation<VideoSegment[]>('segments', 'readonly', (store, op) =>
    op.request(store.index('sessionId').getAll(sessionId), (all) =>
      op.result((all as VideoSegment[]).sort((a, b) => a.sequence - b.sequence)),
    ),
  );
}

export function putSegment(segment: VideoSegment): Promise<void> {
  return runLessonOperation<void>('segments', 'readwrite', (store, op) => op.request(store.put(segment)));
}

/** Merges `patch` over the stored segment; see `mergeStored`. */
export function updateSegment(id: string, patch: Partial<VideoSegment>): Promise<VideoSegment> {
  return mergeStored('segments', id, patch, MISSING_SEGMENT_TEXT);
}

export function deleteSegments(sessionId: string): Promise<void> {
  return runLessonOperation<void>('segments', 'readwrite', (store, op) =>
    op.request(store.index('sessionId').getAllKeys(sessionId), (keys) => {
      for (const key of keys) op.request(store.delete(key));
    }),
  );
}

/** Deletes the segments of these ids in one transaction; ids no longer stored are passed over. */
export function deleteSegmentsById(ids: readonly string[]): Promise<void> {
  return runLessonOperation<void>('segments', 'readwrite', (store, op) => {
    for (const id of ids) op.request(store.delete(id));
  });
}

export function listLocalSessions(): Promise<LocalLessonSession[]> {
  return runLessonOperation<LocalLessonSession[]>('sessions', 'readonly', (store, op) =>
    op.request(store.getAll(), (all) => op.result(all as LocalLessonSession[])),
  );
}

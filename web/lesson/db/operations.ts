// The page's operations on the browser lesson database, one transaction each.
import { runLessonOperation } from './connection';
import { pickLatestOpenSession } from './open-session';
import type { LessonPreference, LocalLessonSession, VideoSegment } from './records';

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
 * Merges `patch` over the stored session in one transaction, so that a page saving the same lesson meanwhile
 * loses nothing of its own; a missing session fails.
 */
export function updateLocalSession(id: string, patch: Partial<LocalLessonSession>): Promise<LocalLessonSession> {
  return runLessonOperation<LocalLessonSession>('sessions', 'readwrite', (store, op) =>
    op.request(store.get(id), (value) => {
      if (!value) {
        op.fail(new Error(MISSING_SESSION_TEXT));
        return;
      }
      const merged = { ...(value as LocalLessonSession), ...patch };
      op.request(store.put(merged));
      op.result(merged);
    }),
  );
}

export function latestOpenSessionForCourse(courseId: string, studentId: string): Promise<LocalLessonSession | null> {
  return runLessonOperation<LocalLessonSession | null>('sessions', 'readonly', (store, op) =>
    op.request(store.getAll(), (all) =>
      op.result(pickLatestOpenSession(all as LocalLessonSession[], courseId, studentId)),
    ),
  );
}

/** Expired when `expiresAt` reads as a time at or before now; a missing or unreadable one never expires. */
export function isPreferenceExpired(preference: LessonPreference, now: number): boolean {
  if (!preference.expiresAt) return false;
  const expires = new Date(preference.expiresAt).getTime();
  return !Number.isNaN(expires) && expires <= now;
}

export async function getLessonPreference(
  courseId: string,
  now: number = Date.now(),
): Promise<LessonPreference | null> {
  const stored = await runLessonOperation<LessonPreference | null>('lesson_preferences', 'readonly', (store, op) =>
    op.request(store.get(courseId), (value) => op.result((value as LessonPreference | undefined) ?? null)),
  );
  return stored && !isPreferenceExpired(stored, now) ? stored : null;
}

export function putLessonPreference(preference: LessonPreference, now: number = Date.now()): Promise<void> {
  const record = { ...preference, updatedAt: preference.updatedAt || new Date(now).toISOString() };
  return runLessonOperation<void>('lesson_preferences', 'readwrite', (store, op) => op.request(store.put(record)));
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

/** Merges `patch` over the stored segment in one transaction; a field given as undefined is removed. */
export function updateSegment(id: string, patch: Partial<VideoSegment>): Promise<VideoSegment> {
  return runLessonOperation<VideoSegment>('segments', 'readwrite', (store, op) =>
    op.request(store.get(id), (value) => {
      if (!value) {
        op.fail(new Error(MISSING_SEGMENT_TEXT));
        return;
      }
      const merged: Record<string, unknown> = { ...(value as VideoSegment) };
      for (const [key, field] of Object.entries(patch)) {
        if (field === undefined) delete merged[key];
        else merged[key] = field;
      }
      op.request(store.put(merged));
      op.result(merged as unknown as VideoSegment);
    }),
  );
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

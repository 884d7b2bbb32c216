// A pupil's "本节不录像" kept outside the lesson database. When the browser's storage quota is used up, the
// database takes neither the choice nor the lesson's mark, and a reload would record the pupil again and send
// what was recorded before the choice. The page's own small key-value stores are not counted in that quota: the
// tab's session storage (kept over a reload) and the origin's local storage (kept when the tab closes) each get
// a copy under a key of the pupil and the course, and the next load of that pupil's lesson reads either.
import type { LessonPreference } from './records';
import { isPreferenceExpired } from './operations';

const MARK_PREFIX = 'qz_lesson_no_video:';

export function noVideoMarkKey(studentId: string, courseId: string): string {
  return `${MARK_PREFIX}${encodeURIComponent(studentId)}:${encodeURIComponent(courseId)}`;
}

/** The page's key-value stores that may hold a mark; a store the browser refuses is left out. */
export function markStores(): Storage[] {
  const stores: Storage[] = [];
  for (const pick of [() => window.sessionStorage, () => window.localStorage]) {
    try {
      const store = typeof window === 'undefined' ? null : pick();
      if (store) stores.push(store);
    } catch {
      /* refused (private mode, policy) */
    }
  }
  return stores;
}

function readMark(store: Storage, key: string): LessonPreference | null {
  let text: string | null;
  try {
    text = store.getItem(key);
  } catch {
    return null;
  }
  if (!text) return null;
  try {
    const value = JSON.parse(text) as Partial<LessonPreference> | null;
    if (!value || value.recordingDisabledForLesson !== true || typeof value.courseId !== 'string') return null;
    return value as LessonPreference;
  } catch {
    return null;
  }
}

function dropExpiredMarks(store: Storage, now: number): void {
  try {
    const keys: string[] = [];
    for (let i = 0; i < store.length; i += 1) {
      const key = store.key(i);
      if (key?.startsWith(MARK_PREFIX)) keys.push(key);
    }
    for (const key of keys) {
      const mark = readMark(store, key);
      if (mark && isPreferenceExpired(mark, now)) store.removeItem(key);
    }
  } catch {
    /* a store that cannot be read cannot be tidied either */
  }
}

/**
 * Keeps the pupil's choice in every store that takes it, dropping expired marks first; true when one took it.
 */
export function keepNoVideoMark(
  choice: LessonPreference & { studentId: string },
  now: number,
  stores: readonly Storage[] = markStores(),
): boolean {
  const key = noVideoMarkKey(choice.studentId, choice.courseId);
  const text = JSON.stringify(choice);
  let kept = false;
  for (const store of stores) {
    dropExpiredMarks(store, now);
    try {
      store.setItem(key, text);
      kept = true;
    } catch {
      /* this store is full or refused too */
    }
  }
  return kept;
}

/** The pupil's unexpired mark for the course from any store, else null. */
export function readNoVideoMark(
  courseId: string,
  studentId: string,
  now: number,
  stores: readonly Storage[] = markStores(),
): LessonPreference | null {
  const key = noVideoMarkKey(studentId, courseId);
  for (const store of stores) {
    const mark = readMark(store, key);
    if (mark && mark.studentId === studentId && !isPreferenceExpired(mark, now)) return mark;
  }
  return null;
}

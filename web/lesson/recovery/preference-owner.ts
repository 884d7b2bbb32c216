// Whose "本节不录像" a stored choice is. A choice stored by an earlier version names no pupil: it was kept for the
// course, and read by every pupil who opened it. It stays readable, but on a shared device it would take another
// pupil's video away (their stored segments deleted unsent), so it is given only to the pupil it can be tied to.
import type { LessonPreference, LocalLessonSession } from '../db/records';

/**
 * The pupil whose lesson of the course ran when the earlier version's choice was stored: every lesson of that
 * course (of any state) begun at or before the choice and saved at or after it is that pupil's. Null when no such
 * lesson is stored, when such lessons are of more than one pupil or of no pupil, or when the choice bears no time.
 */
export function earlierChoiceOwner(
  preference: Pick<LessonPreference, 'courseId' | 'updatedAt'>,
  sessions: readonly LocalLessonSession[],
): string | null {
  const at = preference.updatedAt;
  if (!at || Number.isNaN(Date.parse(at))) return null;
  let owner: string | null = null;
  for (const s of sessions) {
    if (s.courseId !== preference.courseId || s.createdAt > at || s.updatedAt < at) continue;
    if (!s.studentId || (owner !== null && owner !== s.studentId)) return null;
    owner = s.studentId;
  }
  return owner;
}

/** True when only the stored lessons can tell whether the choice is the pupil's. */
export function needsLessonsToTie(preference: LessonPreference | null): boolean {
  return preference?.recordingDisabledForLesson === true && preference.studentId === undefined;
}

/**
 * Whether the stored choice switches video off for `studentId`'s lesson: their own choice does; an earlier
 * version's only when it is tied to them (`earlierChoiceOwner`); another pupil's never.
 */
export function choiceAppliesTo(
  preference: LessonPreference | null,
  studentId: string,
  sessions: readonly LocalLessonSession[],
): boolean {
  if (preference?.recordingDisabledForLesson !== true) return false;
  if (preference.studentId !== undefined) return preference.studentId === studentId;
  return studentId !== '' && earlierChoiceOwner(preference, sessions) === studentId;
}

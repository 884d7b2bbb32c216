// Which stored session a course's lesson resumes from.
import type { LocalLessonSession } from './records';

/** Whether a lesson's end was pressed and did not reach the cloud: it may be ended again, after class too. */
export function hasUnfinishedEnd(session: LocalLessonSession | null | undefined): boolean {
  if (!session || session.status === 'closed') return false;
  if (session.status === 'paused') return true;
  const submission = session.serverSubmissionStatus;
  return submission === 'pending' || submission === 'submitting' || submission === 'failed';
}

/**
 * The session of the course that its route resumes: not closed and the pupil's own, or no one's yet; sessions of
 * other courses, and another pupil's, never qualify. Of several open ones, the newest whose end is still to be
 * finished comes first, since only its route lets the pupil press "结束" again; else the newest.
 */
export function pickLatestOpenSession(
  sessions: readonly LocalLessonSession[],
  courseId: string,
  studentId: string,
): LocalLessonSession | null {
  let best: LocalLessonSession | null = null;
  const rank = (s: LocalLessonSession) => (hasUnfinishedEnd(s) ? 1 : 0);
  for (const s of sessions) {
    if (s.courseId !== courseId || s.status === 'closed') continue;
    if (s.studentId && s.studentId !== studentId) continue;
    if (best === null || rank(s) > rank(best) || (rank(s) === rank(best) && s.updatedAt > best.updatedAt)) best = s;
  }
  return best;
}

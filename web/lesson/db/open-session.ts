// Which stored session a course's lesson resumes from.
import type { LocalLessonSession } from './records';

/**
 * The newest session of the course that was not closed and is the pupil's own, or no one's yet; sessions of
 * other courses, and another pupil's, never qualify.
 */
export function pickLatestOpenSession(
  sessions: readonly LocalLessonSession[],
  courseId: string,
  studentId: string,
): LocalLessonSession | null {
  let best: LocalLessonSession | null = null;
  for (const s of sessions) {
    if (s.courseId !== courseId || s.status === 'closed') continue;
    if (s.studentId && s.studentId !== studentId) continue;
    if (best === null || s.updatedAt > best.updatedAt) best = s;
  }
  return best;
}

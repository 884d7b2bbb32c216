// Which stored session a course's lesson resumes from.
import type { LocalLessonSession } from './records';

/** The newest session of the course that was not closed; sessions of other courses never qualify. */
export function pickLatestOpenSession(
  sessions: readonly LocalLessonSession[],
  courseId: string,
): LocalLessonSession | null {
  let best: LocalLessonSession | null = null;
  for (const s of sessions) {
    if (s.courseId !== courseId || s.status === 'closed') continue;
    if (best === null || s.updatedAt > best.updatedAt) best = s;
  }
  return best;
}

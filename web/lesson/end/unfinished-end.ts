// A lesson whose end was pressed and did not reach the cloud: its local session carries the submission's
// state. Such a lesson may be ended again at any time, in class or after, on a later day too, until its record
// is in.
import { hasUnfinishedEnd } from '../db/open-session';
import type { LocalLessonSession } from '../db/records';

export { hasUnfinishedEnd };

/**
 * The pupil's lessons (their own, or no one's yet), of any course and any day, whose end is still to be finished,
 * newest first: every one of them, also where a course has several open lessons, so that none drops out of sight.
 * Its course's route resumes such a lesson before any other open lesson of the course.
 */
export function unfinishedEnds(sessions: readonly LocalLessonSession[], studentId: string): LocalLessonSession[] {
  return sessions
    .filter((s) => hasUnfinishedEnd(s) && (!s.studentId || s.studentId === studentId))
    .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
}

/**
 * The local lesson once the cloud is found to hold its record already (an end whose answer was lost): closed as
 * submitted under that record, so that no second record is made. Its video marks and segments stay for the
 * kept-video pass, which sends what the record's media session lacks and then deletes them.
 */
export function closedAsRecorded(session: LocalLessonSession, recordId: string, now: number): LocalLessonSession {
  const at = new Date(now).toISOString();
  const closed: LocalLessonSession = {
    ...session,
    status: 'closed',
    serverRecordId: recordId,
    serverSubmissionStatus: 'submitted',
    serverSubmittedAt: session.serverSubmittedAt ?? at,
    updatedAt: at,
  };
  delete closed.serverSubmissionError;
  return closed;
}

// A lesson whose end was pressed and did not reach the cloud: its local session carries the submission's
// state. Such a lesson may be ended again at any time, in class or after, on a later day too, until its record
// is in.
import { pickLatestOpenSession } from '../db/open-session';
import type { LocalLessonSession } from '../db/records';

export function hasUnfinishedEnd(session: LocalLessonSession | null | undefined): boolean {
  if (!session || session.status === 'closed') return false;
  if (session.status === 'paused') return true;
  const submission = session.serverSubmissionStatus;
  return submission === 'pending' || submission === 'submitting' || submission === 'failed';
}

/**
 * The pupil's lessons, of any course and any day, whose end is still to be finished, newest first. Only a
 * lesson that its course's route resumes counts (the newest open one of that course), since that is where the
 * pupil can press "结束" again.
 */
export function unfinishedEnds(sessions: readonly LocalLessonSession[], studentId: string): LocalLessonSession[] {
  return sessions
    .filter((s) => hasUnfinishedEnd(s) && pickLatestOpenSession(sessions, s.courseId, studentId) === s)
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

// A lesson whose end was pressed and did not reach the cloud: its local session carries the submission's
// state. Such a lesson may be ended again at any time, in class or after, until its record is in.
import type { LocalLessonSession } from '../db/records';

export function hasUnfinishedEnd(session: LocalLessonSession | null | undefined): boolean {
  if (!session || session.status === 'closed') return false;
  if (session.status === 'paused') return true;
  const submission = session.serverSubmissionStatus;
  return submission === 'pending' || submission === 'submitting' || submission === 'failed';
}

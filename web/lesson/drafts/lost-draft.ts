// A draft the cloud answers 404 for. The cloud keys drafts by pupil and idempotency key, so making the draft
// again under the session's key files the lesson under whoever is signed in: right for the pupil who made it
// (the cloud lost it), wrong for a pupil who claimed a lesson drafted by someone else, whose "结束" would
// then submit that other pupil's work.
import type { LocalLessonSession } from '../db/records';

export const DRAFT_LOST_TEXT = '云端找不到本节课的草稿，本地草稿已保留，本节课暂时无法同步。';

type DraftOwnership = Pick<LocalLessonSession, 'studentId' | 'serverRecordId' | 'serverRecordStudentId'>;

/** `signedIn` is `lessonOwner` of the signed-in pupil. A session without a draft yet has none to lose. */
export function mayRemakeLostDraft(session: DraftOwnership, signedIn: string): boolean {
  if (signedIn === '' || session.studentId !== signedIn) return false;
  return !session.serverRecordId || session.serverRecordStudentId === signedIn;
}

export type DraftLostError = Error & { readonly status: number; readonly draftLost: true };

/** The draft is gone and may not, or cannot, be made again: retrying would only repeat the same answer. */
export function draftLostError(cause: unknown): DraftLostError {
  const err = new Error(DRAFT_LOST_TEXT, { cause });
  Object.defineProperty(err, 'status', { value: 404, enumerable: false });
  Object.defineProperty(err, 'draftLost', { value: true, enumerable: false });
  return err as DraftLostError;
}

export function isDraftLostError(error: unknown): error is DraftLostError {
  return (error as { draftLost?: unknown } | null)?.draftLost === true;
}

// The browser draft synchronisation's tests of a cloud answer: a refused replacement that one re-creation
// can repair (a version conflict, or a draft the cloud no longer knows), and a record that takes no more
// drafts.
import type { DraftRecord } from './records';

const CONFLICT_WORDS = ['课堂草稿版本', '版本已更新', '课堂记录已提交', '不能继续修改'];

/** An error object reads as "Error: " and its message, as String() gives it. */
export function isDraftConflictError(error: unknown): boolean {
  const text = String(error).toLowerCase();
  return CONFLICT_WORDS.some((word) => text.includes(word)) || /\b409\b/.test(text);
}

/** The cloud answered 404 for the draft: it has lost it, and the session's key makes it again. */
export function isDraftNotFoundError(error: unknown): boolean {
  return (error as { status?: unknown } | null)?.status === 404;
}

export function isSubmittedDraft(record: Pick<DraftRecord, 'submission_status'> | null | undefined): boolean {
  return record?.submission_status === 'submitted';
}

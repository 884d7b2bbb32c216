// The browser draft synchronisation's two tests of a cloud answer: a refused replacement that one
// re-creation can repair, and a record that takes no more drafts.
import type { DraftRecord } from './records';

const CONFLICT_WORDS = ['课堂草稿版本', '版本已更新', '课堂记录已提交', '不能继续修改'];

/** An error object reads as "Error: " and its message, as String() gives it. */
export function isDraftConflictError(error: unknown): boolean {
  const text = String(error).toLowerCase();
  return CONFLICT_WORDS.some((word) => text.includes(word)) || /\b409\b/.test(text);
}

export function isSubmittedDraft(record: Pick<DraftRecord, 'submission_status'> | null | undefined): boolean {
  return record?.submission_status === 'submitted';
}

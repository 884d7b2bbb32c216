// A write of the lesson database that did not go through. The common cause in a school is a full disk: the
// browser's storage for this site is used up, and it refuses every write that adds bytes (with an error that
// carries no message of its own). The pupil is told that in words; any other failure in its own text.

export const STORAGE_FULL_TEXT = '这台电脑的浏览器存储空间已满';

export function isStorageFull(error: unknown): boolean {
  return (error as { name?: unknown } | null)?.name === 'QuotaExceededError';
}

export function localWriteFailureText(error: unknown): string {
  if (isStorageFull(error)) return STORAGE_FULL_TEXT;
  if (error instanceof Error) return error.message || error.name;
  return String(error);
}

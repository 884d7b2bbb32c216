// @vitest-environment node
import { expect, it } from 'vitest';
import { localWriteFailureText, STORAGE_FULL_TEXT } from './write-failure';

it.each<[string, unknown, string]>([
  // Chromium aborts the transaction with a QuotaExceededError whose message is empty.
  ['a full disk', new DOMException('', 'QuotaExceededError'), STORAGE_FULL_TEXT],
  ['another failure, in its own words', new Error('IndexedDB transaction aborted'), 'IndexedDB transaction aborted'],
  ['a failure without words, by its name', new DOMException('', 'UnknownError'), 'UnknownError'],
])('%s', (_case, error, text) => {
  expect(localWriteFailureText(error)).toBe(text);
});

// The three conflict tests look alike but answer differently on purpose; this table keeps them apart.
import { expect, it } from 'vitest';
import { isSyncConflict } from '../autosave/sync-conflict';
import { isDraftConflictError, isSubmittedDraft } from './conflict';
import { isDraftVersionConflict } from './version-conflict';

it.each<[string, unknown, boolean, boolean, boolean]>([
  // input, draft sync repairs it, browser end resubmits, autosave shows a conflict
  ["the cloud's stale-revision text", '课堂草稿版本已更新', true, true, true],
  ['a bare 409 status error', new Error('请求失败（409）'), true, true, true],
  ['a submitted record', new Error('课堂记录已提交，不能继续修改'), true, false, false],
  ['"不能继续修改" alone', '不能继续修改', true, false, false],
  ['409 inside a longer number', '请求失败（4090）', false, false, true],
  ['a word holding 版本 only', '客户端版本过旧', false, false, true],
  ['a word holding 冲突', '数据冲突', false, false, true],
  ['a server failure', new Error('请求失败（500）'), false, false, false],
  ['a network failure', new TypeError('Failed to fetch'), false, false, false],
])('%s', (_name, error, draft, version, autosave) => {
  expect(isDraftConflictError(error)).toBe(draft);
  expect(isDraftVersionConflict(error)).toBe(version);
  expect(isSyncConflict(error)).toBe(autosave);
});

it.each([
  [{ submission_status: 'submitted' }, true],
  [{ submission_status: 'draft' }, false],
  [{}, false],
  [null, false],
])('isSubmittedDraft(%j) is %s', (record, expected) => {
  expect(isSubmittedDraft(record)).toBe(expected);
});

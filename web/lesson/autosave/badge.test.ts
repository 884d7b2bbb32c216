import { expect, it } from 'vitest';
import { autosaveBadge } from './badge';
import type { AutosavePhase } from './phases';

const WAITING = '课堂草稿已保存在本地，等待网络恢复';
const CONFLICT = '同步版本冲突，本地草稿已保留';

it.each<[AutosavePhase, string, string, string, string, string]>([
  ['idle', '', '准备自动保存', '课堂草稿将在本地自动保存', 'white', 'save'],
  ['pending', '课堂有未保存更改', '有未保存更改', '课堂有未保存更改', 'sun', 'save'],
  ['saving', '正在保存课堂草稿…', '保存中…', '正在保存课堂草稿…', 'brand', 'spinner'],
  ['syncing', '正在同步课堂草稿…', '同步中…', '正在同步课堂草稿…', 'brand', 'spinner'],
  ['saved', '课堂草稿已保存到本地', '已保存到本地', '课堂草稿已保存到本地', 'sun', 'save'],
  ['saved', WAITING, '本地已保存', WAITING, 'sun', 'save'],
  ['synced', '课堂草稿已同步', '草稿已同步', '课堂草稿已同步', 'mint', 'cloud'],
  ['conflict', CONFLICT, '同步冲突，本地已保留', CONFLICT, 'coral', 'cloud-off'],
  ['error', '本地保存失败：x', '自动保存失败', '本地保存失败：x', 'coral', 'cloud-off'],
])('%s "%s" shows %s', (phase, message, label, title, tone, icon) => {
  expect(autosaveBadge({ phase, message, savedAt: null }, '')).toEqual({ label, title, tone, icon });
});

it('an unusable database wins over any phase', () => {
  const state = { phase: 'synced' as const, message: '课堂草稿已同步', savedAt: null };
  expect(autosaveBadge(state, '自动保存不可用：QuotaExceededError')).toEqual({
    label: '自动保存不可用',
    title: '自动保存不可用：QuotaExceededError',
    tone: 'coral',
    icon: 'cloud-off',
  });
});

import { expect, it, vi } from 'vitest';
import { useAppStore } from '../core/useAppStore';
import { loadSession } from './api';

type G = { __QZ_DESKTOP__?: boolean; __qzBridge?: { invoke: ReturnType<typeof vi.fn> } };
const g = globalThis as G;
const PUPIL = { student_id: '1', login_name: 'a', nickname: 'n', grade: '未设置' };

it('init marks the store ready even when the account session cannot be loaded, and passes the failure on', async () => {
  g.__QZ_DESKTOP__ = true;
  g.__qzBridge = { invoke: vi.fn().mockRejectedValueOnce('读取配置失败: x') };
  useAppStore.setState({ ready: false, student: PUPIL });
  await expect(useAppStore.getState().init(loadSession)).rejects.toBe('读取配置失败: x');
  expect(useAppStore.getState().ready).toBe(true);
  expect(useAppStore.getState().student).toEqual(PUPIL);
});

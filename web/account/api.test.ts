import { expect, it, vi } from 'vitest';
import { loadSession } from './api';

type G = { __QZ_DESKTOP__?: boolean; __qzBridge?: { invoke: ReturnType<typeof vi.fn> } };
const g = globalThis as G;

it('a desktop session without a pupil is signed out', async () => {
  g.__QZ_DESKTOP__ = true;
  g.__qzBridge = {
    invoke: vi.fn().mockResolvedValueOnce({ ai: {}, student: null, backend: { base_url: 'x', token: '' } }),
  };
  await expect(loadSession()).resolves.toMatchObject({ student: null });
});

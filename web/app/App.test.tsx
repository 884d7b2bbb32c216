import { act } from 'react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';

const failure = new Error('settings unreadable');
const loadSession = vi.fn(() => Promise.reject(failure));
vi.mock('../account/api', () => ({ loadSession, loginStudent: vi.fn(), logoutStudent: vi.fn() }));
vi.mock('../courses/api', () => ({ loadTodayCourses: vi.fn() }));

const { App } = await import('./App');
const { useAppStore } = await import('../core/useAppStore');
await import('../account/Login');
const { eventually, mountEachTest } = await import('../test/mount');

const ui = mountEachTest();

beforeEach(() => {
  window.location.hash = '#/classroom/42';
});
afterEach(() => {
  vi.restoreAllMocks();
});

it('a failed session restore is warned about once and leads to the Login page', async () => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  await act(async () => ui.root.render(<App />));
  await eventually(() =>
    expect(ui.container.querySelector('.qz-app-shell input[placeholder="手机号"]')).not.toBeNull(),
  );
  expect(loadSession).toHaveBeenCalledTimes(1);
  expect(warn).toHaveBeenCalledWith('Student initialization failed', failure);
  expect(useAppStore.getState()).toMatchObject({ ready: true, student: null });
  expect(window.location.hash).toBe('#/login');
});

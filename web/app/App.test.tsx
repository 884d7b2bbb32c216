import { act } from 'react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';

const failure = new Error('settings unreadable');
const loadSession = vi.fn(() => Promise.reject(failure));
// The account's word that another pupil's sign-in took this tab's, and the text the Login page shows for it.
const signInLost = { listeners: [] as (() => void)[], text: '' };
const whenSignInLost = vi.fn((listener: () => void) => {
  signInLost.listeners.push(listener);
  return () => (signInLost.listeners = signInLost.listeners.filter((l) => l !== listener));
});
vi.mock('../account/api', () => ({
  loadSession,
  loginStudent: vi.fn(),
  logoutStudent: vi.fn(),
  whenSignInLost,
  signInLostText: () => signInLost.text,
}));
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

it("another pupil's sign-in taking this tab's leads from the lesson to the Login page, which says why", async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const pupil = { student_id: 'stu-a', login_name: 'a', nickname: '小明', grade: '' };
  loadSession.mockResolvedValueOnce({ settings: null, student: pupil } as never);
  window.location.hash = '#/preflight';
  await act(async () => ui.root.render(<App />));
  await eventually(() => expect(useAppStore.getState().student).toEqual(pupil));
  expect(window.location.hash).toBe('#/preflight');
  window.location.hash = '#/classroom/42';
  signInLost.text = '请重新登录';
  await act(async () => signInLost.listeners.forEach((listener) => listener()));
  await eventually(() => expect(window.location.hash).toBe('#/login'));
  expect(useAppStore.getState().student).toBeNull();
  await eventually(() => expect(ui.container.querySelector('[role="alert"]')?.textContent).toBe('请重新登录'));
});

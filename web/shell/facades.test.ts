import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { loadSession, loadTodayCourses, loginStudent, logoutStudent } from './facades';
import { useAppStore } from '../store/useAppStore';

type G = { __QZ_DESKTOP__?: boolean; __qzBridge?: { invoke: ReturnType<typeof vi.fn> } };
const g = globalThis as G;
const PUPIL = { student_id: '1', login_name: 'a', nickname: 'n', grade: '未设置' };

let invoke: ReturnType<typeof vi.fn>;
let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  sessionStorage.clear();
  invoke = vi.fn(async (cmd: string) => {
    switch (cmd) {
      case 'load_settings': return { ai: {}, student: PUPIL, backend: { base_url: 'x', token: 't' } };
      case 'login_student': return PUPIL;
      case 'logout_student': return null;
      case 'today_courses': return '[{"course":{"id":"c1","start_at":"2025-01-01T00:00:00Z"}}]';
      default: throw new Error(cmd);
    }
  });
  g.__qzBridge = { invoke };
  fetchMock = vi.fn(async () => new Response(JSON.stringify({ ok: false }), { status: 401 }));
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => {
  delete g.__QZ_DESKTOP__;
  delete g.__qzBridge;
  vi.unstubAllGlobals();
});

it('each facade decides the form at the moment of its call', async () => {
  g.__QZ_DESKTOP__ = true;
  await expect(loadSession()).resolves.toMatchObject({ student: PUPIL, settings: { backend: { token: 't' } } });
  await expect(loginStudent('a', 'b')).resolves.toEqual(PUPIL);
  await logoutStudent();
  const courses = await loadTodayCourses();
  expect(courses.map((c) => c.course_id)).toEqual(['c1']);
  expect(invoke.mock.calls.map((c) => c[0])).toEqual(['load_settings', 'login_student', 'logout_student', 'today_courses']);
  expect(invoke.mock.calls[1][1]).toEqual({ loginName: 'a', pin: 'b' });
  expect(fetchMock).not.toHaveBeenCalled();

  delete g.__QZ_DESKTOP__;
  await expect(loadSession()).resolves.toEqual({ settings: null, student: null });
  await expect(loadTodayCourses()).rejects.toThrow();
  expect(fetchMock.mock.calls.map((c) => c[0])).toEqual(['/api/auth/refresh', '/api/student/today-courses', '/api/auth/refresh']);
  expect(invoke).toHaveBeenCalledTimes(4);
});

it('a desktop session without a pupil is signed out', async () => {
  g.__QZ_DESKTOP__ = true;
  invoke.mockResolvedValueOnce({ ai: {}, student: null, backend: { base_url: 'x', token: '' } });
  await expect(loadSession()).resolves.toMatchObject({ student: null });
});

it('init marks the store ready even when the session cannot be loaded, and passes the failure on', async () => {
  g.__QZ_DESKTOP__ = true;
  invoke.mockRejectedValueOnce('读取配置失败: x');
  useAppStore.setState({ ready: false, student: PUPIL });
  await expect(useAppStore.getState().init()).rejects.toBe('读取配置失败: x');
  expect(useAppStore.getState().ready).toBe(true);
  expect(useAppStore.getState().student).toEqual(PUPIL);
});

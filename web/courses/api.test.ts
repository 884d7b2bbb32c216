import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadSession, loginStudent, logoutStudent } from '../account/api';
import { installFakeShell } from '../test/fake-shell';
import { loadTodayCourses, todayCoursesCommand } from './api';

type G = { __QZ_DESKTOP__?: boolean; __qzBridge?: { invoke: ReturnType<typeof vi.fn> } };
const g = globalThis as G;
const PUPIL = { student_id: '1', login_name: 'a', nickname: 'n', grade: '未设置' };

let invoke: ReturnType<typeof vi.fn>;
let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  sessionStorage.clear();
  invoke = vi.fn(async (cmd: string) => {
    switch (cmd) {
      case 'load_settings':
        return { ai: {}, student: PUPIL, backend: { base_url: 'x', token: 't' } };
      case 'login_student':
        return PUPIL;
      case 'logout_student':
        return null;
      case 'today_courses':
        return '[{"course":{"id":"c1","start_at":"2025-01-01T00:00:00Z"}}]';
      default:
        throw new Error(cmd);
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

// The account's facades come in too: the form is asked afresh at each call, whichever feature's facade it is.
it('each facade decides the form at the moment of its call', async () => {
  g.__QZ_DESKTOP__ = true;
  await expect(loadSession()).resolves.toMatchObject({ student: PUPIL, settings: { backend: { token: 't' } } });
  await expect(loginStudent('a', 'b')).resolves.toEqual(PUPIL);
  await logoutStudent();
  const courses = await loadTodayCourses();
  expect(courses.map((c) => c.course_id)).toEqual(['c1']);
  expect(invoke.mock.calls.map((c) => c[0])).toEqual([
    'load_settings',
    'login_student',
    'logout_student',
    'today_courses',
  ]);
  expect(invoke.mock.calls[1][1]).toEqual({ loginName: 'a', pin: 'b' });
  expect(fetchMock).not.toHaveBeenCalled();

  delete g.__QZ_DESKTOP__;
  await expect(loadSession()).resolves.toEqual({ settings: null, student: null });
  await expect(loadTodayCourses()).rejects.toThrow();
  expect(fetchMock.mock.calls.map((c) => c[0])).toEqual([
    '/api/auth/refresh',
    '/api/student/today-courses',
    '/api/auth/refresh',
  ]);
  expect(invoke).toHaveBeenCalledTimes(4);
});

describe('todayCoursesCommand', () => {
  it('parses the answered text and maps every course, keeping the order', async () => {
    const shell = installFakeShell();
    const answers: Record<string, string> = {
      '[]': '',
      '[{"course":{"id":"c-1"}},{"course":{"id":"c-2"}}]': 'c-1,c-2',
    };
    for (const [text, ids] of Object.entries(answers)) {
      shell.invoke.mockImplementationOnce(async () => text);
      const courses = await todayCoursesCommand();
      expect(courses.map((c) => c.course_id).join(',')).toBe(ids);
    }
    expect(shell.invoke.mock.calls.every(([cmd]) => cmd === 'today_courses')).toBe(true);
  });

  it('fails with the parse error when the answer is not JSON', async () => {
    const shell = installFakeShell();
    shell.invoke.mockImplementationOnce(async () => 'not json');
    await expect(todayCoursesCommand()).rejects.toBeInstanceOf(SyntaxError);
  });
});

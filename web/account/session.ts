// Sign-in, session restore and sign-out of the browser form.
import {
  apiRequest,
  clearSession,
  parseStoredProfile,
  refreshAccessToken,
  storeSession,
  storedAccessToken,
  storedProfileText,
} from './cloud';
import type { StudentInfo } from './types';

export const NOT_A_STUDENT = '该账号不是学员账号，不能进入学员端。';
export const LOGIN_WITHOUT_TOKEN = '登录响应缺少访问令牌。';
export const RESTORE_WITHOUT_TOKEN = '会话恢复后缺少访问令牌。';

type Rec = Record<string, unknown>;

function rec(value: unknown): Rec | null {
  return value && typeof value === 'object' ? (value as Rec) : null;
}

function text(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

/** The pupil described by a sign-in or "/auth/me" answer; any other kind of account is refused. */
export function studentFromAuth(data: unknown): StudentInfo {
  const d = rec(data);
  const user = rec(d?.user);
  const student = rec(rec(d?.profile)?.student);
  if (user?.role !== 'student' || !student || text(student.id) === '') throw new Error(NOT_A_STUDENT);
  const name = text(student.name);
  return {
    student_id: text(student.id),
    login_name: text(user.phone),
    nickname: name !== '' ? name : text(user.nickname),
    grade: text(student.grade),
  };
}

export async function loginHttp(account: string, password: string): Promise<StudentInfo> {
  const data = await apiRequest('/auth/login', {
    method: 'POST',
    body: JSON.stringify({ phone: account, password, role: 'student' }),
  });
  const student = studentFromAuth(data);
  const token = rec(data)?.token;
  if (typeof token !== 'string' || token === '') throw new Error(LOGIN_WITHOUT_TOKEN);
  storeSession(token, student);
  return student;
}

function browserIsOffline(): boolean {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
}

/** Restores the session of this tab (or of the refresh cookie); never throws. */
export async function restoreSessionHttp(): Promise<StudentInfo | null> {
  try {
    if (!storedAccessToken()) await refreshAccessToken();
    const student = studentFromAuth(await apiRequest('/auth/me'));
    const token = storedAccessToken();
    if (!token) throw new Error(RESTORE_WITHOUT_TOKEN);
    storeSession(token, student);
    return student;
  } catch {
    // Offline, the pupil keeps working with what this tab already knew; the cloud checks again later.
    if (browserIsOffline() && storedAccessToken()) {
      const stored = parseStoredProfile(storedProfileText());
      if (stored) return stored;
    }
    clearSession();
    return null;
  }
}

/** Signs out at the cloud when it can; the local session is cleared whatever the cloud says. */
export async function logoutHttp(): Promise<void> {
  try {
    await apiRequest('/auth/logout', { method: 'POST' }, false);
  } catch {
    /* the local sign-out below is what counts */
  } finally {
    clearSession();
  }
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ACCESS_TOKEN_KEY, PROFILE_KEY, storeSession } from './cloud';
import {
  LOGIN_WITHOUT_TOKEN,
  NOT_A_STUDENT,
  loginHttp,
  logoutHttp,
  restoreSessionHttp,
  studentFromAuth,
} from './session';

const PUPIL_REPLY = {
  token: 'tok',
  user: { role: 'student', phone: '13800000001', nickname: 'user-nick' },
  profile: { student: { id: 's-1', name: '小明', grade: '三年级' } },
};
const PUPIL = { student_id: 's-1', login_name: '13800000001', nickname: '小明', grade: '三年级' };

type Handler = (init: RequestInit) => Response | Promise<Response>;
let seen: string[] = [];
let bodies: string[] = [];

function cloud(handlers: Record<string, Handler | Handler[]>) {
  seen = [];
  bodies = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      seen.push(url);
      bodies.push(typeof init.body === 'string' ? init.body : '');
      const h = handlers[url];
      const handler = Array.isArray(h) ? h.shift() : h;
      if (!handler) throw new TypeError('Failed to fetch');
      return handler(init);
    }),
  );
}

const ok = (data: unknown) => () => new Response(JSON.stringify({ ok: true, data }), { status: 200 });
const refused = (status: number, error?: string) => () =>
  new Response(JSON.stringify({ ok: false, error }), { status });

function setOnline(value: boolean | undefined) {
  vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(value as boolean);
}

beforeEach(() => {
  // A sign-in starts every case afresh, also after a case whose tab lost its sign-in.
  storeSession('t', { student_id: '1', login_name: 'a', nickname: 'n', grade: '' });
  sessionStorage.clear();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('studentFromAuth', () => {
  it.each<[string, unknown]>([
    ['a teacher', { ...PUPIL_REPLY, user: { ...PUPIL_REPLY.user, role: 'teacher' } }],
    ['a role in capitals', { ...PUPIL_REPLY, user: { ...PUPIL_REPLY.user, role: 'Student' } }],
    ['no student record', { ...PUPIL_REPLY, profile: {} }],
    ['an empty student id', { ...PUPIL_REPLY, profile: { student: { id: '' } } }],
    ['no data at all', null],
  ])('refuses %s', (_name, data) => {
    expect(() => studentFromAuth(data)).toThrow(NOT_A_STUDENT);
  });

  it.each<[string, unknown, object]>([
    ['a full reply', PUPIL_REPLY, PUPIL],
    [
      'an empty name and no grade',
      { user: { role: 'student', phone: 'p', nickname: 'nick' }, profile: { student: { id: 9, name: '' } } },
      { student_id: '9', login_name: 'p', nickname: 'nick', grade: '' },
    ],
  ])('reads %s', (_name, data, expected) => {
    expect(studentFromAuth(data)).toEqual(expected);
  });
});

describe('loginHttp', () => {
  it('signs in and keeps the token and the pupil for this tab', async () => {
    cloud({ '/api/auth/login': ok(PUPIL_REPLY) });
    await expect(loginHttp('13800000001', 'pw')).resolves.toEqual(PUPIL);
    expect(bodies[0]).toBe('{"phone":"13800000001","password":"pw","role":"student"}');
    expect(sessionStorage.getItem(ACCESS_TOKEN_KEY)).toBe('tok');
    expect(JSON.parse(sessionStorage.getItem(PROFILE_KEY)!)).toEqual(PUPIL);
  });

  it.each<[string, Handler, string]>([
    ['wrong password', refused(401, '账号或密码错误'), '账号或密码错误'],
    [
      'a teacher, even without a token',
      ok({ ...PUPIL_REPLY, token: undefined, user: { role: 'teacher' } }),
      NOT_A_STUDENT,
    ],
    ['a pupil without a token', ok({ ...PUPIL_REPLY, token: undefined }), LOGIN_WITHOUT_TOKEN],
  ])('stores nothing for %s', async (_name, handler, message) => {
    cloud({ '/api/auth/login': handler });
    await expect(loginHttp('a', 'b')).rejects.toThrow(message);
    expect(seen).toEqual(['/api/auth/login']);
    expect(sessionStorage.length).toBe(0);
  });
});

describe('restoreSessionHttp', () => {
  const storedProfile = JSON.stringify(PUPIL);

  it('uses the stored token without a refresh', async () => {
    sessionStorage.setItem(ACCESS_TOKEN_KEY, 'tok');
    cloud({ '/api/auth/me': ok(PUPIL_REPLY) });
    await expect(restoreSessionHttp()).resolves.toEqual(PUPIL);
    expect(seen).toEqual(['/api/auth/me']);
    expect(sessionStorage.getItem(PROFILE_KEY)).toBe(storedProfile);
  });

  it('refreshes through the cookie session when no token is stored', async () => {
    cloud({ '/api/auth/refresh': ok({ token: 'fresh' }), '/api/auth/me': ok(PUPIL_REPLY) });
    await expect(restoreSessionHttp()).resolves.toEqual(PUPIL);
    expect(seen).toEqual(['/api/auth/refresh', '/api/auth/me']);
    expect(sessionStorage.getItem(ACCESS_TOKEN_KEY)).toBe('fresh');
  });

  // A reload of pupil A's tab after pupil B signed in in another tab: the cookie now hands out B's token.
  it('a reloaded tab whose cookie now names another pupil asks for a sign-in instead of going on as them', async () => {
    sessionStorage.setItem(ACCESS_TOKEN_KEY, 'a-expired');
    sessionStorage.setItem(PROFILE_KEY, JSON.stringify({ ...PUPIL, student_id: 's-a' }));
    cloud({
      '/api/auth/me': [refused(401), ok(PUPIL_REPLY)],
      '/api/auth/refresh': ok({ token: 'b-token' }),
    });
    await expect(restoreSessionHttp()).resolves.toBeNull();
    expect(seen).toEqual(['/api/auth/me', '/api/auth/refresh', '/api/auth/me']);
    expect(sessionStorage.length).toBe(0);
  });

  it('clears everything when the cookie session is gone', async () => {
    sessionStorage.setItem(PROFILE_KEY, storedProfile);
    cloud({ '/api/auth/refresh': refused(401) });
    await expect(restoreSessionHttp()).resolves.toBeNull();
    expect(sessionStorage.length).toBe(0);
  });

  // online flag, stored token, stored profile -> the pupil kept, or null with the session cleared
  it.each<[string, boolean | undefined, boolean, boolean, boolean]>([
    ['offline with token and profile', false, true, true, true],
    ['offline without a profile', false, true, false, false],
    ['offline without a token', false, false, true, false],
    ['online with token and profile', true, true, true, false],
    ['online flag unknown', undefined, true, true, false],
  ])('network down, %s', async (_name, online, token, profile, kept) => {
    setOnline(online);
    if (token) sessionStorage.setItem(ACCESS_TOKEN_KEY, 'tok');
    if (profile) sessionStorage.setItem(PROFILE_KEY, storedProfile);
    cloud({});
    const result = await restoreSessionHttp();
    expect(result).toEqual(kept ? PUPIL : null);
    expect(sessionStorage.length).toBe(kept ? 2 : 0);
  });

  it('offline with a profile that does not parse clears the session', async () => {
    setOnline(false);
    sessionStorage.setItem(ACCESS_TOKEN_KEY, 'tok');
    sessionStorage.setItem(PROFILE_KEY, '{"student_id":"1"}');
    cloud({});
    await expect(restoreSessionHttp()).resolves.toBeNull();
    expect(sessionStorage.length).toBe(0);
  });

  it('a non-pupil behind the stored token is signed out', async () => {
    sessionStorage.setItem(ACCESS_TOKEN_KEY, 'tok');
    cloud({ '/api/auth/me': ok({ ...PUPIL_REPLY, user: { role: 'teacher' } }) });
    await expect(restoreSessionHttp()).resolves.toBeNull();
    expect(sessionStorage.length).toBe(0);
  });
});

describe('logoutHttp', () => {
  it.each<[string, Handler | undefined]>([
    ['the cloud agrees', ok(null)],
    ['the cloud refuses', refused(500)],
    ['the cloud is unreachable', undefined],
  ])('clears the session when %s', async (_name, handler) => {
    sessionStorage.setItem(ACCESS_TOKEN_KEY, 'tok');
    sessionStorage.setItem(PROFILE_KEY, JSON.stringify(PUPIL));
    cloud(handler ? { '/api/auth/logout': handler } : {});
    await expect(logoutHttp()).resolves.toBeUndefined();
    expect(seen).toEqual(['/api/auth/logout']);
    expect(sessionStorage.length).toBe(0);
  });
});

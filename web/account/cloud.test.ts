import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ACCESS_TOKEN_KEY,
  PROFILE_KEY,
  REFRESH_WITHOUT_TOKEN,
  SIGNED_IN_ELSEWHERE,
  apiAudioRequest,
  apiRequest,
  httpStatusError,
  onSignInLost,
  parseStoredProfile,
  signInLost,
  storeSession,
  storedAccessToken,
} from './cloud';
import { cloudClockKnown, cloudNow, resetCloudClock } from './cloud-clock';

type Answer = { status: number; body?: unknown; raw?: string | Uint8Array };
interface Call {
  url: string;
  init: RequestInit;
  headers: Headers;
}

let calls: Call[] = [];

/** Answers fetch calls in order, by path; a path may have several answers in a row. */
function cloud(answers: Record<string, Answer[]>) {
  calls = [];
  const queues = Object.fromEntries(Object.entries(answers).map(([k, v]) => [k, [...v]]));
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      calls.push({ url, init, headers: new Headers(init.headers) });
      const a = queues[url]?.shift();
      if (!a) throw new TypeError('Failed to fetch');
      const payload = a.raw !== undefined ? a.raw : a.body === undefined ? '' : JSON.stringify(a.body);
      return new Response(a.status === 204 ? null : (payload as BodyInit), { status: a.status });
    }),
  );
}

async function failure(p: Promise<unknown>): Promise<Error & { status?: number }> {
  try {
    await p;
  } catch (err) {
    return err as Error & { status?: number };
  }
  throw new Error('expected a failure');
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

describe('apiRequest envelope', () => {
  it.each<[string, Answer, unknown]>([
    ['data', { status: 200, body: { ok: true, data: { a: 1 } } }, { a: 1 }],
    ['any truthy ok', { status: 201, body: { ok: 1, data: 'x' } }, 'x'],
    ['null data', { status: 200, body: { ok: true, data: null } }, null],
  ])('%s is returned', async (_name, answer, expected) => {
    cloud({ '/api/x': [answer] });
    await expect(apiRequest('/x')).resolves.toEqual(expected);
  });

  it.each<[string, Answer, string, number]>([
    ['no data key', { status: 200, body: { ok: true } }, '请求失败（200）', 200],
    ['ok false with error and message', { status: 200, body: { ok: false, error: '坏了', message: 'm' } }, '坏了', 200],
    ['empty error falls to message', { status: 400, body: { ok: false, error: '', message: '说明' } }, '说明', 400],
    ['non-JSON 500', { status: 500, raw: '<html>oops' }, '请求失败（500）', 500],
    ['non-JSON 200', { status: 200, raw: 'plain' }, '请求失败（200）', 200],
    ['JSON null body', { status: 200, raw: 'null' }, '请求失败（200）', 200],
    ['good envelope on 403', { status: 403, body: { ok: true, data: 1 } }, '请求失败（403）', 403],
  ])('%s is refused', async (_name, answer, message, status) => {
    cloud({ '/api/x': [answer] });
    const err = await failure(apiRequest('/x'));
    expect(err).toBeInstanceOf(Error);
    expect(err.message).toBe(message);
    expect(err.status).toBe(status);
    expect(Object.keys(err)).not.toContain('status');
  });

  it('sends the session header, credentials and the bearer token', async () => {
    sessionStorage.setItem(ACCESS_TOKEN_KEY, 'tok-1');
    cloud({ '/api/student/today-courses': [{ status: 200, body: { ok: true, data: [] } }] });
    await apiRequest('/student/today-courses');
    const [c] = calls;
    expect(c.url).toBe('/api/student/today-courses');
    expect(c.init.credentials).toBe('include');
    expect(c.headers.get('X-QZ-Session')).toBe('cookie');
    expect(c.headers.get('Accept')).toBe('application/json');
    expect(c.headers.get('Authorization')).toBe('Bearer tok-1');
    expect(c.headers.has('Content-Type')).toBe(false);
  });

  it.each<[string, BodyInit, Record<string, string>, string | null]>([
    ['a JSON text', '{"a":1}', {}, 'application/json'],
    ['a form', new FormData(), {}, null],
    ['a body with its own type', 'x=1', { 'Content-Type': 'text/plain' }, 'text/plain'],
  ])('content type for %s', async (_name, body, headers, expected) => {
    cloud({ '/api/y': [{ status: 200, body: { ok: true, data: 0 } }] });
    await apiRequest('/y', { method: 'POST', body, headers });
    expect(calls[0].headers.get('Content-Type')).toBe(expected);
  });
});

describe('apiRequest refresh', () => {
  it('refreshes once after a 401 and repeats the call with the new token', async () => {
    sessionStorage.setItem(ACCESS_TOKEN_KEY, 'old');
    cloud({
      '/api/auth/me': [
        { status: 401, body: { ok: false } },
        { status: 200, body: { ok: true, data: 'me' } },
      ],
      '/api/auth/refresh': [{ status: 200, body: { ok: true, data: { token: 'new' } } }],
    });
    await expect(apiRequest('/auth/me')).resolves.toBe('me');
    expect(calls.map((c) => c.url)).toEqual(['/api/auth/me', '/api/auth/refresh', '/api/auth/me']);
    expect(calls[2].headers.get('Authorization')).toBe('Bearer new');
    expect(storedAccessToken()).toBe('new');
  });

  it('throws a second 401 unchanged without a second refresh', async () => {
    cloud({
      '/api/x': [
        { status: 401, body: { ok: false } },
        { status: 401, body: { ok: false, error: '令牌失效' } },
      ],
      '/api/auth/refresh': [
        { status: 200, body: { ok: true, data: { token: 't' } } },
        { status: 200, body: { ok: true, data: { token: 'u' } } },
      ],
    });
    const err = await failure(apiRequest('/x'));
    expect([err.message, err.status]).toEqual(['令牌失效', 401]);
    expect(calls.filter((c) => c.url === '/api/auth/refresh')).toHaveLength(1);
  });

  it.each(['/auth/login', '/auth/refresh', '/auth/logout'])('never refreshes on %s', async (path) => {
    cloud({ [`/api${path}`]: [{ status: 401, body: { ok: false, error: '账号或密码错误' } }] });
    const err = await failure(apiRequest(path, { method: 'POST' }));
    expect([err.message, err.status]).toEqual(['账号或密码错误', 401]);
    expect(calls).toHaveLength(1);
  });

  it('ends with the refresh failure and does not repeat the call', async () => {
    cloud({
      '/api/x': [{ status: 401, body: {} }],
      '/api/auth/refresh': [{ status: 401, body: { ok: false, error: '会话已过期' } }],
    });
    const err = await failure(apiRequest('/x'));
    expect([err.message, err.status]).toEqual(['会话已过期', 401]);
    expect(calls.map((c) => c.url)).toEqual(['/api/x', '/api/auth/refresh']);
  });

  it.each<[string, unknown]>([
    ['no token', {}],
    ['a null token', { token: null }],
    ['an empty token', { token: '' }],
    ['a numeric token', { token: 42 }],
  ])('treats a refresh answer with %s as a failed refresh', async (_name, data) => {
    sessionStorage.setItem(ACCESS_TOKEN_KEY, 'old');
    cloud({
      '/api/x': [{ status: 401, body: {} }],
      '/api/auth/refresh': [{ status: 200, body: { ok: true, data } }],
    });
    const err = await failure(apiRequest('/x'));
    expect(err.message).toBe(REFRESH_WITHOUT_TOKEN);
    expect(storedAccessToken()).toBe('old');
    expect(calls).toHaveLength(2);
  });
});

describe('a refresh under another pupil', () => {
  const PUPIL_A = { student_id: 'stu-a', login_name: 'a', nickname: '小明', grade: '' };
  const me = (id: string): Answer => ({
    status: 200,
    body: { ok: true, data: { user: { role: 'student', phone: id }, profile: { student: { id } } } },
  });

  // The refresh cookie is the site's: pupil B signed in in another tab, so it hands out B's token.
  it.each<[string, Answer[]]>([
    ["the token is another pupil's", [me('stu-b')]],
    ["the token is an account that is no pupil's", [{ status: 200, body: { ok: true, data: { user: {} } } }]],
  ])('%s: nothing is sent with it, not the call, nor any later one, until a sign-in', async (_name, whoAnswers) => {
    storeSession('a-expired', PUPIL_A);
    const lost = vi.fn();
    const unsubscribe = onSignInLost(lost);
    cloud({
      '/api/student/records/drafts': [{ status: 401, body: { ok: false } }],
      '/api/auth/refresh': [{ status: 200, body: { ok: true, data: { token: 'b-token' } } }],
      '/api/auth/me': whoAnswers,
      '/api/auth/login': [{ status: 200, body: { ok: true, data: {} } }],
    });
    const err = await failure(apiRequest('/student/records/drafts', { method: 'POST', body: '{}' }));
    unsubscribe();
    expect([err.message, err.status]).toEqual([SIGNED_IN_ELSEWHERE, 401]);
    expect(calls.map((c) => c.url)).toEqual(['/api/student/records/drafts', '/api/auth/refresh', '/api/auth/me']);
    expect(calls[2].headers.get('Authorization')).toBe('Bearer b-token');
    expect(storedAccessToken()).toBeNull();
    expect(lost).toHaveBeenCalledTimes(1);
    expect(signInLost()).toBe(true);

    // Every later call of the tab stops before the network; only a new sign-in goes out.
    expect((await failure(apiRequest('/student/records/drafts', { method: 'POST', body: '{}' }))).status).toBe(401);
    expect((await failure(apiAudioRequest('/student/tts/speak', { method: 'POST', body: '{}' }))).status).toBe(401);
    expect(calls).toHaveLength(3);
    await apiRequest('/auth/login', { method: 'POST', body: '{}' });
    expect(calls).toHaveLength(4);
    storeSession('a-new', PUPIL_A);
    expect(signInLost()).toBe(false);
  });

  it("the tab's own pupil: the new token is kept and the call repeated with it", async () => {
    storeSession('a-expired', PUPIL_A);
    cloud({
      '/api/x': [
        { status: 401, body: { ok: false } },
        { status: 200, body: { ok: true, data: 'done' } },
      ],
      '/api/auth/refresh': [{ status: 200, body: { ok: true, data: { token: 'a-new' } } }],
      '/api/auth/me': [me('stu-a')],
    });
    await expect(apiRequest('/x')).resolves.toBe('done');
    expect(calls.map((c) => c.url)).toEqual(['/api/x', '/api/auth/refresh', '/api/auth/me', '/api/x']);
    expect(calls[3].headers.get('Authorization')).toBe('Bearer a-new');
    expect(signInLost()).toBe(false);
  });

  it('a token whose pupil cannot be asked is not kept, and the call is not repeated', async () => {
    storeSession('a-expired', PUPIL_A);
    cloud({
      '/api/x': [{ status: 401, body: { ok: false } }],
      '/api/auth/refresh': [{ status: 200, body: { ok: true, data: { token: 'unknown' } } }],
      '/api/auth/me': [{ status: 503, body: { ok: false, error: '服务繁忙' } }],
    });
    const err = await failure(apiRequest('/x'));
    expect([err.message, err.status]).toEqual(['服务繁忙', 503]);
    expect(storedAccessToken()).toBe('a-expired');
    expect(calls.map((c) => c.url)).toEqual(['/api/x', '/api/auth/refresh', '/api/auth/me']);
    expect(signInLost()).toBe(false);
  });
});

describe('a refresh that the cloud never answers', () => {
  it.each<[string, (signal: AbortSignal) => Promise<unknown>]>([
    ['apiRequest', (signal) => apiRequest('/x', { signal })],
    ['apiAudioRequest', (signal) => apiAudioRequest('/x', { method: 'POST', body: '{}', signal })],
  ])("%s: the call's abort ends the refresh it waits on, and the call is not repeated", async (_name, call) => {
    const urls: string[] = [];
    let refreshSignal: AbortSignal | null | undefined;
    vi.stubGlobal(
      'fetch',
      vi.fn((url: string, init: RequestInit) => {
        urls.push(url);
        if (url === '/api/x') return Promise.resolve(new Response('{}', { status: 401 }));
        refreshSignal = init.signal;
        // Like the browser's fetch: only its signal ends it.
        return new Promise((_resolve, reject) =>
          init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
        );
      }),
    );
    const controller = new AbortController();
    const settled = call(controller.signal).then(
      () => 'resolved',
      (err: Error) => err.name,
    );
    await vi.waitFor(() => expect(urls).toEqual(['/api/x', '/api/auth/refresh']));
    controller.abort();
    expect(await settled).toBe('AbortError');
    expect(refreshSignal?.aborted).toBe(true);
    expect(urls).toHaveLength(2);
  });
});

describe('storage that throws', () => {
  it('sends no bearer header, keeps nothing and lets the call go on', async () => {
    vi.spyOn(window, 'sessionStorage', 'get').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    cloud({ '/api/x': [{ status: 200, body: { ok: true, data: 1 } }] });
    expect(() => storeSession('t', { student_id: '1', login_name: 'a', nickname: 'n', grade: '' })).not.toThrow();
    expect(storedAccessToken()).toBeNull();
    await expect(apiRequest('/x')).resolves.toBe(1);
    expect(calls[0].headers.has('Authorization')).toBe(false);
  });

  it('survives a storage whose every call throws', async () => {
    const broken = {
      getItem: () => {
        throw new Error('quota');
      },
      setItem: () => {
        throw new Error('quota');
      },
      removeItem: () => {
        throw new Error('quota');
      },
    } as unknown as Storage;
    vi.spyOn(window, 'sessionStorage', 'get').mockReturnValue(broken);
    cloud({ '/api/x': [{ status: 200, body: { ok: true, data: 2 } }] });
    expect(() => storeSession('t', { student_id: '1', login_name: 'a', nickname: 'n', grade: '' })).not.toThrow();
    await expect(apiRequest('/x')).resolves.toBe(2);
    expect(calls[0].headers.has('Authorization')).toBe(false);
  });
});

describe('apiAudioRequest', () => {
  it('asks for audio, types any body as JSON and refreshes on a 401 of any path', async () => {
    cloud({
      '/api/student/tts/speak': [
        { status: 401, body: {} },
        { status: 200, raw: new Uint8Array([1, 2, 3]) },
      ],
      '/api/auth/refresh': [{ status: 200, body: { ok: true, data: { token: 'n' } } }],
    });
    const bytes = await apiAudioRequest('/student/tts/speak', { method: 'POST', body: new FormData() });
    expect(Array.from(new Uint8Array(bytes))).toEqual([1, 2, 3]);
    expect(calls[0].headers.get('Accept')).toBe('audio/mpeg');
    expect(calls[0].headers.get('Content-Type')).toBe('application/json');
    expect(calls[2].headers.get('Authorization')).toBe('Bearer n');
  });

  it.each<[string, Answer, string]>([
    ['an empty answer', { status: 200, raw: '' }, '语音合成服务返回了空音频。'],
    ['a refusal with a text', { status: 503, body: { ok: false, message: '忙' } }, '忙'],
    ['a refusal without JSON', { status: 502, raw: 'bad gateway' }, '请求失败（502）'],
  ])('fails on %s', async (_name, answer, message) => {
    cloud({ '/api/a': [answer] });
    expect((await failure(apiAudioRequest('/a'))).message).toBe(message);
  });
});

describe('parseStoredProfile', () => {
  it.each<[string | null, unknown]>([
    [null, null],
    ['not json', null],
    ['[]', null],
    ['{"student_id":"1","login_name":"a"}', null],
    ['{"student_id":"","login_name":"a","nickname":"n"}', null],
    [
      '{"student_id":"1","login_name":"a","nickname":"n"}',
      { student_id: '1', login_name: 'a', nickname: 'n', grade: '' },
    ],
    [
      '{"student_id":"1","login_name":"a","nickname":"n","grade":"三年级"}',
      { student_id: '1', login_name: 'a', nickname: 'n', grade: '三年级' },
    ],
  ])('%s', (text, expected) => {
    expect(parseStoredProfile(text)).toEqual(expected);
  });

  it('reads back what storeSession wrote', () => {
    const s = { student_id: '7', login_name: '13800000000', nickname: '小明', grade: '四年级' };
    storeSession('t', s);
    expect(parseStoredProfile(sessionStorage.getItem(PROFILE_KEY))).toEqual(s);
  });
});

it('httpStatusError prefers error over message over the status text', () => {
  expect(httpStatusError({ status: 404 }, null).message).toBe('请求失败（404）');
  expect(httpStatusError({ status: 404 }, { message: 'm' }).message).toBe('m');
  expect(httpStatusError({ status: 404 }, { error: 'e', message: 'm' }).message).toBe('e');
});

describe("the cloud's time", () => {
  afterEach(() => resetCloudClock());

  it("is read from every answer's Date header, a refused one too", async () => {
    const cloudDate = 'Fri, 18 Dec 2026 04:00:00 GMT';
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('{}', { status: 500, headers: { Date: cloudDate } })),
    );
    expect(cloudClockKnown()).toBe(false);
    await failure(apiRequest('/x'));
    expect(cloudClockKnown()).toBe(true);
    // Whatever the device clock says, the cloud's time follows the answer's.
    expect(Math.abs(cloudNow() - Date.parse(cloudDate))).toBeLessThan(60_000);
  });
});

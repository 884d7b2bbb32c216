import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { ACCESS_TOKEN_KEY, SIGNED_IN_ELSEWHERE, storeSession } from '../../account/cloud';
import { NO_READABLE_BODY, streamChatHttp } from './stream-chat-http';

type Answer = { status: number; body?: string | null };
let calls: { url: string; init: RequestInit }[];

function cloud(answers: Record<string, Answer[]>) {
  calls = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      calls.push({ url, init });
      const a = answers[url]?.shift();
      if (!a) throw new TypeError('Failed to fetch');
      return new Response(a.body ?? null, { status: a.status });
    }),
  );
}

const sse = 'event: delta\ndata: {"text":"一"}\n\nevent: done\ndata: {"reply":"一二","request_id":"r9"}\n\n';
const messages = [{ role: 'user', content: '问题' }];

beforeEach(() => {
  // A sign-in starts every case afresh, also after a case whose tab lost its sign-in.
  storeSession('t', { student_id: 's-a', login_name: 'a', nickname: 'n', grade: '' });
  sessionStorage.clear();
});
afterEach(() => vi.unstubAllGlobals());

it('posts the chat with the session headers and reads the stream', async () => {
  sessionStorage.setItem(ACCESS_TOKEN_KEY, 'tok');
  cloud({ '/api/student/ai/chat/stream': [{ status: 200, body: sse }] });
  const controller = new AbortController();
  const onDelta = vi.fn();
  const result = await streamChatHttp('c1', messages, '小穗', { signal: controller.signal, onDelta });
  expect(result).toEqual({ reply: '一二', request_id: 'r9' });
  expect(onDelta).toHaveBeenCalledWith('一');
  const { init } = calls[0];
  const headers = new Headers(init.headers);
  expect(init.method).toBe('POST');
  expect(init.credentials).toBe('include');
  expect(init.signal).toBe(controller.signal);
  expect(JSON.parse(String(init.body))).toEqual({ course_id: 'c1', messages, persona: '小穗' });
  expect([...headers.entries()].sort()).toEqual([
    ['accept', 'text/event-stream'],
    ['authorization', 'Bearer tok'],
    ['content-type', 'application/json'],
    ['x-qz-session', 'cookie'],
  ]);
});

it('refreshes the token once after a 401 and tries again', async () => {
  sessionStorage.setItem(ACCESS_TOKEN_KEY, 'old');
  cloud({
    '/api/student/ai/chat/stream': [{ status: 401 }, { status: 200, body: sse }],
    '/api/auth/refresh': [{ status: 200, body: JSON.stringify({ ok: true, data: { token: 'new' } }) }],
  });
  await expect(streamChatHttp('c1', messages, '小穗')).resolves.toMatchObject({ reply: '一二' });
  expect(new Headers(calls[2].init.headers).get('Authorization')).toBe('Bearer new');
});

it("the refresh hands out another pupil's token: the chat is not sent again, nor any chat after it", async () => {
  storeSession('a-expired', { student_id: 's-a', login_name: 'a', nickname: 'n', grade: '' });
  const me = { ok: true, data: { user: { role: 'student' }, profile: { student: { id: 's-b' } } } };
  cloud({
    '/api/student/ai/chat/stream': [{ status: 401 }],
    '/api/auth/refresh': [{ status: 200, body: JSON.stringify({ ok: true, data: { token: 'b-token' } }) }],
    '/api/auth/me': [{ status: 200, body: JSON.stringify(me) }],
  });
  await expect(streamChatHttp('c1', messages, '小穗')).rejects.toThrow(SIGNED_IN_ELSEWHERE);
  await expect(streamChatHttp('c1', messages, '小穗')).rejects.toThrow(SIGNED_IN_ELSEWHERE);
  expect(calls.map((c) => c.url)).toEqual(['/api/student/ai/chat/stream', '/api/auth/refresh', '/api/auth/me']);
});

it.each<[string, Answer[], string, number | undefined]>([
  ['a second 401', [{ status: 401 }, { status: 401, body: '{"ok":false,"error":"登录已过期"}' }], '登录已过期', 401],
  ['a bare 404', [{ status: 404 }], '请求失败（404）', 404],
  ['a refusal with its text', [{ status: 429, body: '{"ok":false,"message":"太频繁"}' }], '太频繁', 429],
  ['no readable body', [{ status: 200, body: null }], NO_READABLE_BODY, undefined],
])('fails on %s', async (_name, answers, message, status) => {
  cloud({
    '/api/student/ai/chat/stream': answers,
    '/api/auth/refresh': [{ status: 200, body: JSON.stringify({ ok: true, data: { token: 't2' } }) }],
  });
  const err = await streamChatHttp('c1', messages, '小穗').catch((e: Error & { status?: number }) => e);
  expect(err).toBeInstanceOf(Error);
  expect((err as Error).message).toBe(message);
  expect((err as { status?: number }).status).toBe(status);
});

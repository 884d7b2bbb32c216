import { afterEach, expect, it, vi } from 'vitest';
import { chatHttp, translateHttp } from './chat-http';

let bodies: Record<string, unknown> = {};

function cloud(data: Record<string, unknown>) {
  bodies = {};
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      bodies[url] = JSON.parse(String(init.body));
      return new Response(JSON.stringify({ ok: true, data: data[url] }), { status: 200 });
    }),
  );
}

afterEach(() => vi.unstubAllGlobals());

it('posts the plain chat and hands the reply on', async () => {
  cloud({ '/api/student/ai/chat': { reply: '整段回答' } });
  const messages = [{ role: 'user', content: '你好' }];
  await expect(chatHttp('c1', messages, '小穗')).resolves.toBe('整段回答');
  expect(bodies['/api/student/ai/chat']).toEqual({ course_id: 'c1', messages, persona: '小穗' });
});

it('posts the translation unchanged and hands the answer on as it comes', async () => {
  cloud({ '/api/student/ai/translate': { translation: ' 你好 ' } });
  await expect(translateHttp('c1', ' Hello ')).resolves.toBe(' 你好 ');
  expect(bodies['/api/student/ai/translate']).toEqual({ course_id: 'c1', text: ' Hello ' });
});

it('gives nothing, without failing, when the answer lacks the value', async () => {
  cloud({ '/api/student/ai/chat': null, '/api/student/ai/translate': {} });
  await expect(chatHttp('c1', [], '小穗')).resolves.toBeUndefined();
  await expect(translateHttp('c1', 'x')).resolves.toBeUndefined();
});

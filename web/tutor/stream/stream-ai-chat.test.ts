import { describe, expect, it, vi } from 'vitest';
import type { AiChatRequest } from '../../tutor/types';
import { type StreamAiChatDeps, shouldUsePlainChat, streamAiChat } from './stream-ai-chat';
import type { ChatStreamCallbacks } from './types';

const unavailable = new Error('请求失败（404）');
const fetchFailed = new TypeError('Failed to fetch');
const refused = new Error('额度已用完');

describe('shouldUsePlainChat', () => {
  it.each<[string, unknown, boolean, boolean, boolean]>([
    ['404 before any delta', unavailable, false, false, true],
    ['fetch failure before any delta', fetchFailed, false, false, true],
    ['404 after a delta', unavailable, false, true, false],
    ['fetch failure after a delta', fetchFailed, false, true, false],
    ['aborted', unavailable, true, false, false],
    ['a cloud refusal with its own text', refused, false, false, false],
    ['no valid reply', new Error('AI 暂未返回有效内容，请再说一遍'), false, false, false],
  ])('%s → %s', (_name, failure, aborted, deltaSeen, expected) => {
    expect(shouldUsePlainChat(failure, { aborted, deltaSeen })).toBe(expected);
  });
});

const req: AiChatRequest = {
  messages: [{ role: 'user', content: '这题怎么做' }],
  persona: '小澄',
  difficulty: 'normal',
  subject: '数学',
  knowledge_points: [],
  course_goal: '',
  course_id: 'c-9',
};

function deps(desktop: boolean, streamFailure: unknown, deltasFirst: string[] = []) {
  const fail = async (callbacks: ChatStreamCallbacks): Promise<never> => {
    for (const d of deltasFirst) callbacks.onDelta?.(d);
    throw streamFailure;
  };
  return {
    isDesktop: () => desktop,
    desktopStream: vi.fn<StreamAiChatDeps['desktopStream']>((_r, cb) => fail(cb)),
    browserStream: vi.fn<StreamAiChatDeps['browserStream']>((_c, _m, _p, cb) => fail(cb)),
    desktopChat: vi.fn<StreamAiChatDeps['desktopChat']>(async () => '整段回答'),
    browserChat: vi.fn<StreamAiChatDeps['browserChat']>(async () => '整段回答'),
  } satisfies StreamAiChatDeps;
}

describe('streamAiChat', () => {
  it('answers with the browser stream and passes the deltas on', async () => {
    const d = deps(false, null);
    d.browserStream.mockImplementation(async (_c, _m, _p, cb) => {
      cb.onDelta?.('你');
      return { reply: '你好' };
    });
    const onDelta = vi.fn();
    await expect(streamAiChat(req, { onDelta }, d)).resolves.toMatchObject({ reply: '你好' });
    expect(d.browserStream).toHaveBeenCalledWith('c-9', req.messages, '小澄', expect.any(Object));
    expect(onDelta).toHaveBeenCalledWith('你');
  });

  it.each<[string, boolean, unknown]>([
    ['browser 404', false, unavailable],
    ['browser fetch failure', false, fetchFailed],
    ['desktop refusal without text', true, '后端返回错误: 404 Not Found - '],
  ])('falls back to the plain chat on a %s', async (_name, desktop, failure) => {
    const d = deps(desktop, failure);
    await expect(streamAiChat(req, {}, d)).resolves.toEqual({ reply: '整段回答', fallback: true });
    if (desktop) expect(d.desktopChat).toHaveBeenCalledWith(req);
    else expect(d.browserChat).toHaveBeenCalledWith('c-9', req.messages, '小澄');
  });

  it.each<[string, boolean]>([
    ['browser', false],
    ['desktop', true],
  ])('%s: rejects after a delta was shown instead of answering twice', async (_name, desktop) => {
    const d = deps(desktop, unavailable, ['前半句']);
    await expect(streamAiChat(req, {}, d)).rejects.toBe(unavailable);
    expect(d.browserChat).not.toHaveBeenCalled();
    expect(d.desktopChat).not.toHaveBeenCalled();
  });

  it('rejects with the abort and with other failures', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(streamAiChat(req, { signal: controller.signal }, deps(false, unavailable))).rejects.toBe(unavailable);
    await expect(streamAiChat(req, {}, deps(true, '额度已用完'))).rejects.toBe('额度已用完');
  });

  it('rejects when the fallback fails too', async () => {
    const d = deps(false, unavailable);
    d.browserChat.mockRejectedValue(new Error('请求失败（502）'));
    await expect(streamAiChat(req, {}, d)).rejects.toThrow('请求失败（502）');
  });

  it('tells the turn when the plain chat takes over, and stops waiting for it at the abort', async () => {
    const d = deps(true, '后端返回错误: 404 Not Found - ');
    let answer!: (reply: string) => void;
    d.desktopChat.mockImplementation(() => new Promise<string>((resolve) => (answer = resolve)));
    const controller = new AbortController();
    const onPlainChat = vi.fn();
    const call = streamAiChat(req, { signal: controller.signal, onPlainChat }, d);
    await vi.waitFor(() => expect(d.desktopChat).toHaveBeenCalled());
    expect(onPlainChat).toHaveBeenCalledTimes(1);

    controller.abort();
    await expect(call).rejects.toMatchObject({ name: 'AbortError' });
    answer('迟到的回答');
  });

  it('does not tell the turn about a plain chat when the stream answered', async () => {
    const d = deps(false, null);
    d.browserStream.mockResolvedValue({ reply: '好' });
    const onPlainChat = vi.fn();
    await streamAiChat(req, { onPlainChat, signal: new AbortController().signal }, d);
    expect(onPlainChat).not.toHaveBeenCalled();
  });
});

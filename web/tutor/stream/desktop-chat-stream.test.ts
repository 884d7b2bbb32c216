import { describe, expect, it, vi } from 'vitest';
import type { ShellEvent } from '../../core/bridge';
import type { AiChatRequest } from '../../tutor/types';
import {
  CHAT_STREAM_EVENT,
  type DesktopStreamDeps,
  desktopChatStream,
  makeClientRequestId,
} from './desktop-chat-stream';
import type { AiChatResponse, AiChatStreamEvent } from './types';

const req = { messages: [], persona: '小穗', difficulty: 'normal', subject: '数学', course_id: 'c1' } as AiChatRequest;
const ID = makeClientRequestId(1_700_000_000_000, 0.5);

const response: AiChatResponse = {
  reply: '好',
  request_id: 'r',
  tokens_used: null,
  first_token_ms: null,
  latency_ms: null,
  fallback: false,
};

function event(type: string, extra: Partial<AiChatStreamEvent> = {}, id = ID): ShellEvent<AiChatStreamEvent> {
  const payload: AiChatStreamEvent = {
    client_request_id: id,
    type,
    request_id: null,
    model: null,
    text: null,
    reply: null,
    message: null,
    tokens_used: null,
    first_token_ms: null,
    latency_ms: null,
    fallback: null,
    ...extra,
  };
  return { event: CHAT_STREAM_EVENT, id: 1, payload };
}

function shell() {
  const order: string[] = [];
  let handler: ((e: ShellEvent<AiChatStreamEvent>) => void) | null = null;
  let answer!: { resolve: (v: AiChatResponse) => void; reject: (e: unknown) => void };
  const unlisten = vi.fn(async () => {
    order.push('unlisten');
  });
  const listen = vi.fn(async (name: string, h: (e: ShellEvent<AiChatStreamEvent>) => void) => {
    order.push(`listen ${name}`);
    handler = h;
    return unlisten;
  });
  const invoke = vi.fn((cmd: string, args: Record<string, unknown>) => {
    order.push(`invoke ${cmd} ${String(args.clientRequestId)}`);
    return new Promise<AiChatResponse>((resolve, reject) => {
      answer = { resolve, reject };
    });
  });
  const deps: DesktopStreamDeps = {
    listen: listen as unknown as DesktopStreamDeps['listen'],
    invoke: invoke as unknown as DesktopStreamDeps['invoke'],
    now: () => 1_700_000_000_000,
    random: () => 0.5,
  };
  const emit = (e: ShellEvent<AiChatStreamEvent>) => handler?.(e);
  return { deps, listen, invoke, order, unlisten, emit, answer: () => answer };
}

it('makes request ids of prefix, time and a base-36 random part', () => {
  expect(ID).toBe('qz-1700000000000-i');
});

describe('desktopChatStream', () => {
  it('listens before invoking, relays its own events and answers the command result', async () => {
    const s = shell();
    const cb = { onActivity: vi.fn(), onMeta: vi.fn(), onDelta: vi.fn() };
    const call = desktopChatStream(req, cb, s.deps);
    await vi.waitFor(() => expect(s.invoke).toHaveBeenCalled());
    expect(s.order).toEqual([`listen ${CHAT_STREAM_EVENT}`, `invoke ai_chat_stream ${ID}`]);
    expect(s.invoke).toHaveBeenCalledWith('ai_chat_stream', { req, clientRequestId: ID });
    s.emit(event('meta', { request_id: 'r', model: 'm' }));
    s.emit(event('delta', { text: '你' }));
    s.emit(event('delta', { text: '' }));
    s.emit(event('delta', { text: '别人的' }, 'qz-1-other'));
    s.emit(event('done', { reply: '你好' }));
    s.answer().resolve(response);
    await expect(call).resolves.toEqual(response);
    expect(cb.onMeta).toHaveBeenCalledWith({ request_id: 'r', model: 'm' });
    expect(cb.onDelta.mock.calls).toEqual([['你']]);
    expect(cb.onActivity).toHaveBeenCalledTimes(4);
    expect(s.unlisten).toHaveBeenCalledTimes(1);
  });

  it('rejects with the command failure text and stops listening', async () => {
    const s = shell();
    const call = desktopChatStream(req, {}, s.deps);
    await vi.waitFor(() => expect(s.invoke).toHaveBeenCalled());
    s.answer().reject('AI 服务调用失败');
    await expect(call).rejects.toBe('AI 服务调用失败');
    expect(s.unlisten).toHaveBeenCalledTimes(1);
  });

  it('rejects at once on abort, ignores later events and leaves no unhandled failure', async () => {
    const s = shell();
    const controller = new AbortController();
    const onDelta = vi.fn();
    const call = desktopChatStream(req, { signal: controller.signal, onDelta }, s.deps);
    await vi.waitFor(() => expect(s.invoke).toHaveBeenCalled());
    controller.abort();
    await expect(call).rejects.toMatchObject({ name: 'AbortError', message: 'AI 请求已取消' });
    s.emit(event('delta', { text: '迟到的' }));
    s.answer().reject('后来失败');
    await new Promise((r) => setTimeout(r, 0));
    expect(onDelta).not.toHaveBeenCalled();
    expect(s.unlisten).toHaveBeenCalledTimes(1);
  });

  it('asks nothing of the native side when aborted before the call', async () => {
    const s = shell();
    const controller = new AbortController();
    controller.abort();
    await expect(desktopChatStream(req, { signal: controller.signal }, s.deps)).rejects.toMatchObject({
      name: 'AbortError',
    });
    expect(s.listen).not.toHaveBeenCalled();
    expect(s.invoke).not.toHaveBeenCalled();
  });
});

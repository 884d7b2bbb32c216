import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { realtimeVoiceTurn, transcribeAudio, translateStudent } from './facades';

type G = { __QZ_DESKTOP__?: boolean; __qzBridge?: { invoke: ReturnType<typeof vi.fn> } };
const g = globalThis as G;
let invoke: ReturnType<typeof vi.fn>;
let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  invoke = vi.fn(async (cmd: string) => `${cmd} answer`);
  g.__qzBridge = { invoke };
  fetchMock = vi.fn(async (url: string) => {
    const data = url.endsWith('/translate') ? { translation: '译文' } : { text: '识别' };
    return new Response(JSON.stringify({ ok: true, data }), { status: 200 });
  });
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => {
  delete g.__QZ_DESKTOP__;
  delete g.__qzBridge;
  vi.unstubAllGlobals();
});

it('each facade decides the form at the moment of its call', async () => {
  g.__QZ_DESKTOP__ = true;
  await expect(translateStudent('c1', 'Hi')).resolves.toBe('translate_student answer');
  await expect(transcribeAudio('QUJD', 'audio/wav', 'c1')).resolves.toBe('transcribe_audio answer');
  expect(invoke.mock.calls.map((c) => [c[0], c[1]])).toEqual([
    ['translate_student', { courseId: 'c1', text: 'Hi' }],
    ['transcribe_audio', { b64: 'QUJD', mime: 'audio/wav', courseId: 'c1' }],
  ]);
  delete g.__QZ_DESKTOP__;
  await expect(translateStudent('c1', 'Hi')).resolves.toBe('译文');
  await expect(transcribeAudio('QUJD', 'audio/wav', 'c1')).resolves.toBe('识别');
  expect(fetchMock.mock.calls.map((c) => c[0])).toEqual(['/api/student/ai/translate', '/api/student/asr/transcribe']);
});

it("the browser's recognition ends with the turn's abort and cancels its request", async () => {
  fetchMock.mockImplementation(
    (_url: string, init: RequestInit) =>
      new Promise((_resolve, reject) =>
        init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
      ),
  );
  const turn = new AbortController();
  const result = transcribeAudio('QUJD', 'audio/wav', 'c1', turn.signal);
  await vi.waitFor(() => expect(fetchMock).toHaveBeenCalledTimes(1));
  turn.abort();
  await expect(result).rejects.toMatchObject({ name: 'AbortError' });
  expect((fetchMock.mock.calls[0][1] as RequestInit).signal!.aborted).toBe(true);
});

describe('realtimeVoiceTurn', () => {
  const opened: string[] = [];
  /** A socket that records its address and then fails, as a refused connection does. */
  class RefusedSocket {
    readyState = 0;
    onerror: (() => void) | null = null;
    onopen = null;
    onclose = null;
    onmessage = null;
    constructor(url: string) {
      opened.push(url);
      setTimeout(() => this.onerror?.(), 0);
    }
    close() {}
    send() {}
  }
  const req = { courseId: 'c1', persona: '小穗', messages: [], audioPcm16Base64: 'AAAA' };

  beforeEach(() => {
    opened.length = 0;
    vi.stubGlobal('WebSocket', RefusedSocket);
  });

  it.each([
    ['no backend', {}],
    ['no token', { backend: { base_url: 'http://127.0.0.1:9', token: '' } }],
    ['no base address', { backend: { base_url: '', token: 't' } }],
  ])('on the desktop with %s asks the pupil to sign in and opens nothing', async (_name, settings) => {
    g.__QZ_DESKTOP__ = true;
    invoke.mockResolvedValue(settings);
    await expect(realtimeVoiceTurn(req, {})).rejects.toThrow('请先登录学员账号后再使用 AI 互动。');
    expect(invoke.mock.calls[0][0]).toBe('load_settings');
    expect(opened).toEqual([]);
  });

  it("on the desktop opens the socket itself on the settings' base address with their token", async () => {
    g.__QZ_DESKTOP__ = true;
    invoke.mockResolvedValue({ backend: { base_url: 'http://127.0.0.1:9/', token: 'tok-desk' } });
    await expect(realtimeVoiceTurn(req, {})).rejects.toThrow('Realtime 语音连接失败');
    expect(opened).toEqual([
      'ws://127.0.0.1:9/api/student/ai/realtime?course_id=c1&persona=%E5%B0%8F%E7%A9%97&token=tok-desk',
    ]);
  });

  it("in the browser uses the page's own /api and the session's token", async () => {
    sessionStorage.setItem('qz_student_access_token', 'tok-tab');
    try {
      await expect(realtimeVoiceTurn(req, {})).rejects.toThrow('Realtime 语音连接失败');
    } finally {
      sessionStorage.clear();
    }
    expect(invoke).not.toHaveBeenCalled();
    const url = new URL(opened[0]);
    expect(`${url.protocol}//${url.host}${url.pathname}`).toBe(`ws://${location.host}/api/student/ai/realtime`);
    expect(url.searchParams.get('token')).toBe('tok-tab');
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { httpStatusError } from '../../account/cloud';
import { ASR_TIMEOUT_TEXT, fetchTtsAudio, isRetryableAsrFailure, transcribeHttp } from './speech-http';

type Answer = { status: number; body?: unknown } | 'network' | 'stall';
let calls: { url: string; init: RequestInit; at: number }[];

function cloud(answers: Answer[]) {
  calls = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      calls.push({ url, init, at: Date.now() });
      const a = answers.shift();
      // A connection that stalls without failing: only an abort ends it, as with the real fetch.
      if (a === 'stall') {
        return new Promise<Response>((_resolve, reject) =>
          init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
        );
      }
      if (!a || a === 'network') throw new TypeError('Failed to fetch');
      const body = typeof a.body === 'string' || a.body instanceof Uint8Array ? a.body : JSON.stringify(a.body ?? {});
      return new Response(body as BodyInit, { status: a.status });
    }),
  );
}

beforeEach(() => {
  sessionStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('isRetryableAsrFailure', () => {
  it.each<[string, unknown, boolean]>([
    ['502', httpStatusError({ status: 502 }, null), true],
    ['503 with a cloud text', httpStatusError({ status: 503 }, { error: 'busy' }), true],
    ['504', httpStatusError({ status: 504 }, null), true],
    ['500', httpStatusError({ status: 500 }, null), false],
    ['fetch failure', new TypeError('Failed to fetch'), true],
    ['Safari', new TypeError('Network request failed'), true],
    ['time-out text', new Error('识别超时'), true],
    ['connection dropped', new Error('连接被服务器断开'), true],
    ['"断开" before "连接"', new Error('断开了连接'), false],
    ['a cloud refusal', new Error('音频格式不支持'), false],
  ])('%s → %s', (_name, failure, expected) => {
    expect(isRetryableAsrFailure(failure)).toBe(expected);
  });
});

describe('transcribeHttp', () => {
  const ok = (text: string) => ({ status: 200, body: { ok: true, data: { text } } });

  it('posts the recording and answers the text', async () => {
    cloud([ok('这道题怎么做')]);
    await expect(transcribeHttp('QUJD', 'audio/wav', 'c1')).resolves.toBe('这道题怎么做');
    expect(calls[0].url).toBe('/api/student/asr/transcribe');
    expect(JSON.parse(String(calls[0].init.body))).toEqual({
      audio_base64: 'QUJD',
      mime_type: 'audio/wav',
      course_id: 'c1',
    });
  });

  it.each<[string, Answer, number]>([
    ['503', { status: 503, body: { ok: false } }, 2],
    ['a fetch failure', 'network', 2],
  ])('retries once after 450 ms on %s, and the second answer counts', async (_name, first, count) => {
    cloud([first, ok('第二次')]);
    const result = transcribeHttp('QUJD', 'audio/wav', 'c1');
    await vi.advanceTimersByTimeAsync(449);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toBe('第二次');
    expect(calls).toHaveLength(count);
  });

  it('does not retry a 500', async () => {
    cloud([{ status: 500, body: { ok: false, error: '内部错误' } }, ok('不该有')]);
    await expect(transcribeHttp('QUJD', 'audio/wav', 'c1')).rejects.toThrow('内部错误');
    expect(calls).toHaveLength(1);
  });

  it('rejects with the second failure after two 502 answers', async () => {
    cloud([
      { status: 502, body: { ok: false, error: '第一次' } },
      { status: 502, body: { ok: false, error: '第二次' } },
      ok('不该有'),
    ]);
    const result = transcribeHttp('QUJD', 'audio/wav', 'c1');
    const check = expect(result).rejects.toThrow('第二次');
    await vi.advanceTimersByTimeAsync(450);
    await check;
    expect(calls).toHaveLength(2);
  });

  it.each<[string, Answer[], number]>([
    ['a first request', ['stall', ok('不该有')], 0],
    ['the retry', [{ status: 503, body: { ok: false } }, 'stall', ok('不该有')], 450],
  ])('gives up 180 s after the start when %s stalls, and cancels it', async (_name, answers, retryAt) => {
    cloud(answers);
    const result = transcribeHttp('QUJD', 'audio/wav', 'c1');
    const check = expect(result).rejects.toThrow(ASR_TIMEOUT_TEXT);
    await vi.advanceTimersByTimeAsync(179_999);
    expect(calls.at(-1)!.init.signal!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await check;
    expect(calls.at(-1)!.init.signal!.aborted).toBe(true);
    expect(calls.map((c) => c.at - calls[0].at)).toEqual(retryAt ? [0, retryAt] : [0]);
  });

  it("ends at once, without a retry, when the turn's signal aborts", async () => {
    cloud(['stall', ok('不该有')]);
    const turn = new AbortController();
    const result = transcribeHttp('QUJD', 'audio/wav', 'c1', turn.signal);
    await vi.advanceTimersByTimeAsync(5000);
    turn.abort();
    await expect(result).rejects.toMatchObject({ name: 'AbortError' });
    expect(calls[0].init.signal!.aborted).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(1);
  });
});

it('asks for synthesis as audio with the persona, instruction and course', async () => {
  cloud([{ status: 200, body: new Uint8Array([1, 2, 3]) }]);
  const bytes = await fetchTtsAudio({ text: '你好', persona: '小澄', instruction: '慢一点', courseId: 'c1' });
  expect(new Uint8Array(bytes)).toEqual(new Uint8Array([1, 2, 3]));
  expect(calls[0].url).toBe('/api/student/tts/speak');
  expect(new Headers(calls[0].init.headers).get('Accept')).toBe('audio/mpeg');
  expect(JSON.parse(String(calls[0].init.body))).toEqual({
    text: '你好',
    persona: '小澄',
    instruction: '慢一点',
    course_id: 'c1',
  });
});

// The board analysis facade decides the form at each call: the desktop command with the request alone, or the
// browser's POST that an abort cancels, handing the cloud's data on as it comes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ANALYSIS_TIMEOUT_TEXT, analyzeWhiteboard } from './analysis-cloud';

type G = { __QZ_DESKTOP__?: boolean; __qzBridge?: { invoke: ReturnType<typeof vi.fn> } };
const g = globalThis as G;
const request = { course_id: 'c-1', fingerprint: 'f', stroke_count: 1, asset_count: 0 };
let invoke: ReturnType<typeof vi.fn>;
let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  invoke = vi.fn(async () => ({ feedback: '桌面', activity: 'a', vision_used: false }));
  g.__qzBridge = { invoke };
  fetchMock = vi.fn(
    async () =>
      new Response(JSON.stringify({ ok: true, data: { feedback: '浏览器', activity: 'a' } }), { status: 200 }),
  );
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => {
  delete g.__QZ_DESKTOP__;
  delete g.__qzBridge;
  vi.unstubAllGlobals();
});

it('the desktop form calls the command with the request; the browser posts it with the abort signal', async () => {
  const controller = new AbortController();
  g.__QZ_DESKTOP__ = true;
  await expect(analyzeWhiteboard(request, controller.signal)).resolves.toMatchObject({ feedback: '桌面' });
  expect(invoke.mock.calls.map((c) => [c[0], c[1]])).toEqual([['analyze_whiteboard', { req: request }]]);
  delete g.__QZ_DESKTOP__;
  // Without vision_used, as the cloud sent it.
  await expect(analyzeWhiteboard(request, controller.signal)).resolves.toEqual({ feedback: '浏览器', activity: 'a' });
  const [url, init] = fetchMock.mock.calls[0] as [string, RequestInit];
  expect(url).toBe('/api/student/whiteboard/analyze');
  expect(init.method).toBe('POST');
  expect(JSON.parse(init.body as string)).toEqual(request);
  // The caller's abort reaches the request through the signal it carries (below, while the request runs).
  expect(init.signal).toBeInstanceOf(AbortSignal);
});

describe('a browser analysis whose connection stalls without failing', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    // Like the real fetch, it only ends when its signal aborts.
    fetchMock.mockImplementation(
      (_url: string, init: RequestInit) =>
        new Promise((_resolve, reject) =>
          init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
        ),
    );
  });
  afterEach(() => vi.useRealTimers());

  it('is cancelled after 30 s and fails with its own text', async () => {
    const result = analyzeWhiteboard(request, new AbortController().signal);
    const check = expect(result).rejects.toThrow(ANALYSIS_TIMEOUT_TEXT);
    await vi.advanceTimersByTimeAsync(29_999);
    const [, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    expect(init.signal!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await check;
    expect(init.signal!.aborted).toBe(true);
  });

  it('the call is refused with 401 and the token refresh it waits on never answers: the limit ends both', async () => {
    fetchMock.mockImplementationOnce(async () => new Response('{}', { status: 401 }));
    const result = analyzeWhiteboard(request, new AbortController().signal);
    const outcome = result.then(
      () => 'resolved',
      (err: Error) => err.message,
    );
    await vi.advanceTimersByTimeAsync(29_999);
    const [refreshUrl, refresh] = fetchMock.mock.calls[1] as [string, RequestInit];
    expect(refreshUrl).toBe('/api/auth/refresh');
    expect(refresh.signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe(ANALYSIS_TIMEOUT_TEXT);
    expect(refresh.signal?.aborted).toBe(true);
    // Neither the call nor the refresh is repeated after the limit.
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });

  it("ends with the caller's abort before the limit", async () => {
    const controller = new AbortController();
    const result = analyzeWhiteboard(request, controller.signal);
    await vi.advanceTimersByTimeAsync(1000);
    controller.abort();
    await expect(result).rejects.toMatchObject({ name: 'AbortError' });
    const [, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    expect(init.signal!.aborted).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });
});

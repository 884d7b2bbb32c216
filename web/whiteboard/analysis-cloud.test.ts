// The board analysis facade decides the form at each call: the desktop command with the request alone, or the
// browser's POST that an abort cancels, handing the cloud's data on as it comes.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { analyzeWhiteboard } from './analysis-cloud';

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
  expect(init.signal).toBe(controller.signal);
});

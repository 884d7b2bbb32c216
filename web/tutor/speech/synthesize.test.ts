import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { synthesizeSpeech } from './synthesize';

type G = { __QZ_DESKTOP__?: boolean; __qzBridge?: { invoke: ReturnType<typeof vi.fn> } };
const g = globalThis as G;
let invoke: ReturnType<typeof vi.fn>;
let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  invoke = vi.fn(async () => btoa('\u0000\u00ffID3'));
  g.__qzBridge = { invoke };
  fetchMock = vi.fn(async () => new Response(new Uint8Array([7, 8]), { status: 200 }));
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => {
  delete g.__QZ_DESKTOP__;
  delete g.__qzBridge;
  vi.unstubAllGlobals();
});

it('desktop: calls speak_tts with every option as text and decodes the Base64 answer', async () => {
  g.__QZ_DESKTOP__ = true;
  const bytes = await synthesizeSpeech('你好', { persona: '小穗', instruction: 'i' });
  expect([...new Uint8Array(bytes)]).toEqual([0, 255, 73, 68, 51]);
  const args = { text: '你好', voice: '', instruction: 'i', persona: '小穗', courseId: '' };
  expect(invoke).toHaveBeenCalledWith('speak_tts', args, undefined);
  expect(fetchMock).not.toHaveBeenCalled();
});

it('browser: asks the cloud, with 小澄 when no persona is given', async () => {
  const bytes = await synthesizeSpeech('hi', { instruction: 'i', courseId: 'c1' });
  expect([...new Uint8Array(bytes)]).toEqual([7, 8]);
  const init = fetchMock.mock.calls[0][1] as RequestInit;
  expect(JSON.parse(String(init.body))).toEqual({ text: 'hi', persona: '小澄', instruction: 'i', course_id: 'c1' });
  expect(invoke).not.toHaveBeenCalled();
});

import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { transcribeAudio, translateStudent } from './facades';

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

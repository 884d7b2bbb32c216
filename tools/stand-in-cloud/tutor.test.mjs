// @vitest-environment node
// The stand-in's AI tutor area: the bodies it accepts, the answers it gives, the event stream as separate
// chunks read by the page's own reader, and the switches tests use to make it slow, broken or absent.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { useStandInServer } from './test-server.mjs';
import { readChatStream } from '../../web/tutor/stream/sse-reader.ts';

let base;
let token;

const standIn = useStandInServer();
beforeAll(() => {
  ({ base } = standIn);
});

beforeEach(async () => {
  await fetch(`${base}/__control/reset`, { method: 'POST' });
  const login = await post('/api/auth/login', { phone: 'demo', password: '123456' }, false);
  token = (await login.json()).data.token;
});

function post(path, body, auth = true) {
  const headers = { 'content-type': 'application/json' };
  if (auth) headers.authorization = `Bearer ${token}`;
  return fetch(base + path, { method: 'POST', headers, body: JSON.stringify(body) });
}

const setSwitches = (tutor) => fetch(`${base}/__control/state`, { method: 'POST', body: JSON.stringify({ tutor }) });
const controlState = async () => (await fetch(`${base}/__control/state`)).json();

const chat = { course_id: 'c-1', persona: '小穗', messages: [{ role: 'user', content: '这道题怎么做' }] };

describe('chat', () => {
  it('answers the plain chat with the configured reply and records the request', async () => {
    await setSwitches({ chatReply: '先读题。' });
    const res = await post('/api/student/ai/chat', chat);
    expect(await res.json()).toEqual({ ok: true, data: { reply: '先读题。' } });
    const requests = await (await fetch(`${base}/__control/requests`)).json();
    const seen = requests.find((r) => r.path === '/api/student/ai/chat');
    expect(JSON.parse(seen.body)).toEqual(chat);
  });

  it.each([
    ['no course id', { ...chat, course_id: '' }],
    ['messages not a list', { ...chat, messages: 'hi' }],
    ['a message without content', { ...chat, messages: [{ role: 'user' }] }],
  ])('refuses %s with 400', async (_name, body) => {
    for (const path of ['/api/student/ai/chat', '/api/student/ai/chat/stream']) {
      const res = await post(path, body);
      expect(res.status).toBe(400);
      expect((await res.json()).ok).toBe(false);
    }
  });

  it('needs a pupil token', async () => {
    expect((await post('/api/student/ai/chat', chat, false)).status).toBe(401);
    expect((await post('/api/student/ai/chat/stream', chat, false)).status).toBe(401);
  });
});

describe('streamed chat', () => {
  async function chunksOf(res) {
    const reader = res.body.getReader();
    const chunks = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return chunks.map((c) => new TextDecoder().decode(c));
      chunks.push(value);
    }
  }

  it('writes meta, deltas and done as separate chunks that the page reader turns into the answer', async () => {
    await setSwitches({ streamDeltas: ['你好', '😀，', '一起来'], streamPauseMs: 15 });
    const res = await post('/api/student/ai/chat/stream', chat);
    expect(res.headers.get('content-type')).toMatch(/^text\/event-stream/);
    const deltas = [];
    const metas = [];
    let chunks = 0;
    const result = await readChatStream(res.body, {
      onDelta: (t) => deltas.push(t),
      onMeta: (m) => metas.push(m),
      onActivity: () => chunks++,
    });
    expect(deltas).toEqual(['你好', '😀，', '一起来']);
    expect(metas).toEqual([{ request_id: 'stand-in-1', model: 'stand-in-model' }]);
    expect(result).toMatchObject({ reply: '你好😀，一起来', request_id: 'stand-in-1', tokens_used: 7 });
    // comment, meta, three deltas, done
    expect(chunks).toBeGreaterThanOrEqual(6);
  });

  it('records when each block went out, on the clock of the requests it records', async () => {
    await setSwitches({ streamDeltas: ['你好', '一起来'], streamPauseMs: 20 });
    await (await post('/api/student/ai/chat/stream', chat)).text();
    await post('/api/student/tts/speak', { text: '你好。' });
    const log = await (await fetch(`${base}/__control/requests`)).json();
    const stream = log.find((r) => r.path === '/api/student/ai/chat/stream');
    const tts = log.find((r) => r.path === '/api/student/tts/speak');
    expect(stream.sent.map((s) => s.block.split('\n')[0])).toEqual([
      ': stand-in 小穗',
      'event: meta',
      'event: delta',
      'event: delta',
      'event: done',
    ]);
    expect(stream.sent[2].block).toContain('"text":"你好"');
    const times = [stream.t, ...stream.sent.map((s) => s.t), tts.t];
    // Each block waits for the pause after the one before it; the synthesis came after the stream ended.
    for (let i = 1; i < times.length; i++) expect(times[i]).toBeGreaterThan(times[i - 1]);
    expect(stream.sent[4].t - stream.sent[1].t).toBeGreaterThanOrEqual(3 * 19);
  });

  it('can use CRLF line ends and a blank done reply', async () => {
    await setSwitches({ streamDeltas: ['a', 'b'], streamDoneReply: '', streamCrlf: true, streamPauseMs: 1 });
    const text = (await chunksOf(await post('/api/student/ai/chat/stream', chat))).join('');
    expect(text).toContain('event: done\r\ndata: {"request_id":"stand-in-1","reply":""');
    const res = await post('/api/student/ai/chat/stream', chat);
    await expect(readChatStream(res.body)).resolves.toMatchObject({ reply: 'ab' });
  });

  it('ends with an error block when told to', async () => {
    await setSwitches({ streamDeltas: ['前半'], streamError: '额度已用完', streamPauseMs: 1 });
    const res = await post('/api/student/ai/chat/stream', chat);
    await expect(readChatStream(res.body)).rejects.toThrow('额度已用完');
  });

  it('answers 404 without a text of its own when the stream is switched off', async () => {
    await setSwitches({ streamUnavailable: true });
    const res = await post('/api/student/ai/chat/stream', chat);
    expect(res.status).toBe(404);
    expect(await res.json()).toEqual({ ok: false });
  });

  it('keeps serving after a reader goes away mid-stream', async () => {
    await setSwitches({ streamDeltas: ['a', 'b', 'c', 'd'], streamPauseMs: 50 });
    const controller = new AbortController();
    const res = await fetch(`${base}/api/student/ai/chat/stream`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
      body: JSON.stringify(chat),
      signal: controller.signal,
    });
    await res.body.getReader().read();
    controller.abort();
    await new Promise((r) => setTimeout(r, 150));
    expect((await post('/api/student/ai/chat', chat)).status).toBe(200);
  });

  it('holds the connection open after done when told to', async () => {
    await setSwitches({ streamDeltas: ['x'], streamPauseMs: 1, streamHoldAfterDoneMs: 400 });
    const res = await post('/api/student/ai/chat/stream', chat);
    const reader = res.body.getReader();
    let text = '';
    let doneAt = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      text += new TextDecoder().decode(value);
      if (!doneAt && text.includes('event: done')) doneAt = Date.now();
    }
    expect(doneAt).toBeGreaterThan(0);
    expect(Date.now() - doneAt).toBeGreaterThanOrEqual(300);
  });
});

it('translates a text and refuses a blank one', async () => {
  const res = await post('/api/student/ai/translate', { course_id: 'c-1', text: 'Hello' });
  expect(await res.json()).toEqual({ ok: true, data: { translation: '译文：Hello' } });
  expect((await post('/api/student/ai/translate', { course_id: 'c-1', text: '  ' })).status).toBe(400);
});

describe('speech synthesis', () => {
  const speak = (text) => post('/api/student/tts/speak', { text, persona: '小穗', instruction: 'i', course_id: 'c-1' });

  it('answers a real 16 kHz mono WAV and counts requests per text', async () => {
    const res = await speak('你好。');
    expect(res.headers.get('content-type')).toBe('audio/wav');
    const wav = Buffer.from(await res.arrayBuffer());
    expect(wav.toString('ascii', 0, 4)).toBe('RIFF');
    expect(wav.toString('ascii', 8, 12)).toBe('WAVE');
    expect(wav.readUInt32LE(24)).toBe(16000);
    expect(wav.readUInt16LE(22)).toBe(1);
    expect(wav.readUInt32LE(40)).toBe(wav.length - 44);
    expect(wav.length).toBeGreaterThan(44 + 1000);
    await speak('你好。');
    await speak('再见。');
    expect((await controlState()).tutorCounts.tts).toEqual({ '你好。': 2, '再见。': 1 });
  });

  it('fails and refuses as told', async () => {
    expect((await speak('  ')).status).toBe(400);
    await setSwitches({ ttsFailStatus: 503 });
    const res = await speak('忙吗');
    expect(res.status).toBe(503);
    expect(await res.json()).toEqual({ ok: false, error: '语音合成繁忙' });
  });

  it('waits before answering when told to', async () => {
    await setSwitches({ ttsDelayMs: 300 });
    const started = Date.now();
    await speak('慢一点');
    expect(Date.now() - started).toBeGreaterThanOrEqual(250);
  });
});

describe('speech recognition', () => {
  const transcribe = () =>
    post('/api/student/asr/transcribe', { audio_base64: 'UklGRg==', mime_type: 'audio/wav', course_id: 'c-1' });

  it('answers the configured text', async () => {
    await setSwitches({ asrText: 'what is this' });
    expect(await (await transcribe()).json()).toEqual({ ok: true, data: { text: 'what is this' } });
  });

  it('fails the first request with the gateway status, then recovers', async () => {
    await setSwitches({ asrFailStatus: 503 });
    expect((await transcribe()).status).toBe(503);
    expect((await transcribe()).status).toBe(200);
  });

  it('keeps failing when told to fail always', async () => {
    await setSwitches({ asrFailStatus: 502, asrFailTimes: 0 });
    expect((await transcribe()).status).toBe(502);
    expect((await transcribe()).status).toBe(502);
  });

  it('refuses a request without audio', async () => {
    const res = await post('/api/student/asr/transcribe', { audio_base64: '', mime_type: 'audio/wav', course_id: 'c' });
    expect(res.status).toBe(400);
  });
});

it('shows its state to tests without the sessions', async () => {
  const state = await controlState();
  expect(state).toHaveProperty('tutorCounts');
  expect(state).not.toHaveProperty('auth');
});

// The AI tutor area of the stand-in cloud: the plain and the streamed chat, the translation, speech
// synthesis (a small real WAV made here, so browsers can decode and play it) and speech recognition.
// Tests steer it through switches under `tutor` of "/__control/state"; see the README.
import { fail, ok, sendJson } from './account.mjs';
import { now } from '../state.mjs';

export const TUTOR_DEFAULTS = Object.freeze({
  chatReply: '我们先看看题目。你觉得第一步应该做什么？',
  streamDeltas: null,
  streamDoneReply: null,
  streamPauseMs: 40,
  streamCrlf: false,
  streamUnavailable: false,
  streamError: null,
  streamHoldAfterDoneMs: 0,
  translationPrefix: '译文：',
  ttsDelayMs: 0,
  ttsFailStatus: null,
  asrText: '这道题怎么做？',
  asrFailStatus: null,
  asrFailTimes: 1,
});

function initTutor(data) {
  data.tutorCounts = { tts: {}, asrFailures: 0, streams: 0 };
}

function switches(state) {
  const set = state.data.tutor;
  return { ...TUTOR_DEFAULTS, ...(set && typeof set === 'object' ? set : {}) };
}

function readJson(ctx) {
  try {
    const value = JSON.parse(ctx.body.toString('utf8') || 'null');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

const isText = (v) => typeof v === 'string';
const isBlank = (v) => !isText(v) || v.trim() === '';
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function validChat(input) {
  return (
    input &&
    isText(input.course_id) &&
    input.course_id !== '' &&
    isText(input.persona) &&
    Array.isArray(input.messages) &&
    input.messages.every((m) => m && isText(m.role) && isText(m.content))
  );
}

// The reply cut into pieces of a few characters, the way a model streams.
function defaultDeltas(reply) {
  const chars = Array.from(reply);
  const out = [];
  for (let i = 0; i < chars.length; i += 6) out.push(chars.slice(i, i + 6).join(''));
  return out;
}

// A 16 kHz mono 16-bit WAV of a short soft tone, about 60 ms per character (0.2 s to 1.2 s).
export function makeWav(text) {
  const rate = 16000;
  const seconds = Math.min(1.2, Math.max(0.2, Array.from(text).length * 0.06));
  const n = Math.round(rate * seconds);
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0, 'ascii');
  buf.writeUInt32LE(36 + n * 2, 4);
  buf.write('WAVE', 8, 'ascii');
  buf.write('fmt ', 12, 'ascii');
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36, 'ascii');
  buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) {
    const fade = Math.min(1, i / 400, (n - i) / 400);
    buf.writeInt16LE(Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 6000 * fade), 44 + i * 2);
  }
  return buf;
}

async function streamChat(ctx, input) {
  const s = switches(ctx.state);
  if (s.streamUnavailable) {
    // A gateway without the streaming endpoint: 404 and no text of its own.
    sendJson(ctx.res, 404, { ok: false });
    return;
  }
  const counts = ctx.state.data.tutorCounts;
  counts.streams += 1;
  const requestId = `stand-in-${counts.streams}`;
  const deltas = Array.isArray(s.streamDeltas) ? s.streamDeltas.map(String) : defaultDeltas(s.chatReply);
  const reply = s.streamDoneReply === null ? deltas.join('') : String(s.streamDoneReply);
  const nl = s.streamCrlf ? '\r\n' : '\n';
  const block = (type, payload) => `event: ${type}${nl}data: ${JSON.stringify(payload)}${nl}${nl}`;
  const { res } = ctx;
  let gone = false;
  // Before the end, a closed response means the client went away.
  res.on('close', () => {
    gone = true;
  });
  res.writeHead(200, {
    'content-type': 'text/event-stream; charset=utf-8',
    'cache-control': 'no-cache',
    connection: 'keep-alive',
  });
  // Each block goes out as its own chunk after a pause, so readers meet real chunk boundaries. The time each
  // block was handed to the socket is kept on the recorded request, for timing what the client does next.
  const sent = (ctx.entry.sent = []);
  const send = async (text) => {
    if (gone) return false;
    res.write(text);
    sent.push({ t: now(), block: text });
    await pause(s.streamPauseMs);
    return !gone;
  };
  const started = Date.now();
  if (!(await send(`: stand-in ${input.persona}${nl}${nl}`))) return;
  if (!(await send(block('meta', { request_id: requestId, model: 'stand-in-model' })))) return;
  for (const text of deltas) {
    if (!(await send(block('delta', { request_id: requestId, text })))) return;
  }
  if (s.streamError !== null) {
    await send(block('error', { request_id: requestId, message: String(s.streamError) }));
    if (!gone) res.end();
    return;
  }
  const latency = Date.now() - started;
  const done = {
    request_id: requestId,
    reply,
    tokens_used: Array.from(reply).length,
    first_token_ms: s.streamPauseMs * 2,
    latency_ms: latency,
    fallback: false,
  };
  if (!(await send(block('done', done)))) return;
  if (s.streamHoldAfterDoneMs > 0) await pause(s.streamHoldAfterDoneMs);
  if (!gone) res.end();
}

export function registerTutorRoutes(api) {
  api.state.initializers.push(initTutor);
  initTutor(api.state.data);

  api.route('POST', '/api/student/ai/chat', (ctx) => {
    const input = readJson(ctx);
    if (!validChat(input)) return fail(ctx.res, 400, '对话请求不完整');
    ok(ctx.res, { reply: switches(ctx.state).chatReply });
  });

  api.route('POST', '/api/student/ai/chat/stream', async (ctx) => {
    const input = readJson(ctx);
    if (!validChat(input)) return fail(ctx.res, 400, '对话请求不完整');
    await streamChat(ctx, input);
  });

  api.route('POST', '/api/student/ai/translate', (ctx) => {
    const input = readJson(ctx);
    if (!input || !isText(input.course_id) || isBlank(input.text)) return fail(ctx.res, 400, '翻译内容不能为空');
    ok(ctx.res, { translation: `${switches(ctx.state).translationPrefix}${input.text}` });
  });

  api.route('POST', '/api/student/tts/speak', async (ctx) => {
    const input = readJson(ctx);
    if (!input || isBlank(input.text)) return fail(ctx.res, 400, '文本为空');
    const s = switches(ctx.state);
    const tts = ctx.state.data.tutorCounts.tts;
    tts[input.text] = (tts[input.text] ?? 0) + 1;
    if (s.ttsDelayMs > 0) await pause(s.ttsDelayMs);
    if (s.ttsFailStatus) return fail(ctx.res, Number(s.ttsFailStatus), '语音合成繁忙');
    const wav = makeWav(input.text);
    ctx.res.writeHead(200, { 'content-type': 'audio/wav', 'content-length': wav.length }).end(wav);
  });

  api.route('POST', '/api/student/asr/transcribe', (ctx) => {
    const input = readJson(ctx);
    if (!input || isBlank(input.audio_base64) || !isText(input.mime_type) || !isText(input.course_id)) {
      return fail(ctx.res, 400, '录音内容不能为空');
    }
    const s = switches(ctx.state);
    const counts = ctx.state.data.tutorCounts;
    const failing = s.asrFailStatus && (s.asrFailTimes === 0 || counts.asrFailures < s.asrFailTimes);
    if (failing) {
      counts.asrFailures += 1;
      return fail(ctx.res, Number(s.asrFailStatus), '语音识别服务繁忙');
    }
    ok(ctx.res, { text: s.asrText });
  });
}

// The realtime voice endpoint of the stand-in cloud: one WebSocket per voice turn at
// "/api/student/ai/realtime", the pupil's token in the query. It speaks the realtime event vocabulary the
// page uses: "qz.realtime.ready" first, the pupil's transcript after the recording is committed, and for
// every "response.create" the answer's text pieces, real 24 kHz mono PCM16 audio pieces and exactly one
// "response.done". Every frame, both ways, is recorded with its time for tests and benchmarks.
// Tests steer it through switches under `realtime` of "/__control/state"; see the README.
import { WebSocketServer } from 'ws';
import { tokenAccount } from './account.mjs';
import { now } from '../state.mjs';

export const REALTIME_PATH = '/api/student/ai/realtime';
export const PCM_RATE = 24000;

export const REALTIME_DEFAULTS = Object.freeze({
  refuse: false,
  noReady: false,
  sessionToo: false,
  firstFrameDelayMs: 0,
  errorFrame: null,
  closeBeforeText: false,
  closeAfterText: false,
  closeAfterFixedSentence: false,
  transcript: '这道题怎么做？',
  reply: '我们先看看题目。你觉得第一步应该做什么？',
  boardReply: '我看到白板上的内容了，我们接着算。',
  textKind: 'text',
  audio: 'speech',
  pauseMs: 30,
  voice: 'stand-in-kid',
});

const FIXED_SENTENCE = /^Say exactly this sentence and nothing else: (".*")$/s;

function switches(state) {
  const set = state.data.realtime;
  return { ...REALTIME_DEFAULTS, ...(set && typeof set === 'object' ? set : {}) };
}

function initRealtime(data) {
  data.realtimeLog = { connections: [] };
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * `seconds` of 24 kHz mono PCM16: a plain tone, or a speech-like signal (a voiced buzz through two formant-like
 * partials, its loudness rising and falling a few times a second, as syllables do).
 */
export function makePcm(seconds, kind = 'speech') {
  const n = Math.max(1, Math.round(PCM_RATE * seconds));
  const buf = Buffer.alloc(n * 2);
  for (let i = 0; i < n; i++) {
    const t = i / PCM_RATE;
    const fade = Math.min(1, i / 240, (n - i) / 240);
    let v;
    if (kind === 'tone') v = Math.sin(2 * Math.PI * 440 * t) * 0.25;
    else {
      const pitch = 180 + 20 * Math.sin(2 * Math.PI * 1.3 * t);
      const syllable = 0.5 + 0.5 * Math.sin(2 * Math.PI * 4 * t);
      v =
        (0.6 * Math.sin(2 * Math.PI * pitch * t) +
          0.3 * Math.sin(2 * Math.PI * 700 * t) +
          0.15 * Math.sin(2 * Math.PI * 1200 * t)) *
        0.3 *
        syllable;
    }
    buf.writeInt16LE(Math.round(Math.max(-1, Math.min(1, v * fade)) * 32767), i * 2);
  }
  return buf;
}

// Text in pieces of a few characters, the way a model streams.
function pieces(text) {
  const chars = Array.from(text);
  const out = [];
  for (let i = 0; i < chars.length; i += 6) out.push(chars.slice(i, i + 6).join(''));
  return out;
}

function itemText(message) {
  const part = message?.item?.content?.[0];
  return typeof part?.text === 'string' ? part.text : '';
}

// What a recorded frame keeps: audio as its length, every other frame whole.
function recordable(message) {
  if (message && typeof message.audio === 'string') return { ...message, audio: `<${message.audio.length} chars>` };
  if (message && typeof message.delta === 'string' && message.type === 'response.audio.delta')
    return { ...message, delta: `<${message.delta.length} chars>` };
  return message;
}

function serveConnection(state, ws, query) {
  const s = switches(state);
  const log = {
    id: state.data.realtimeLog.connections.length + 1,
    query,
    at: Date.now(),
    audioBytes: 0,
    frames: [],
    closed: null,
  };
  state.data.realtimeLog.connections.push(log);
  const requestId = `stand-in-rt-${log.id}`;
  let open = true;
  let responses = Promise.resolve();
  let lastItem = '';

  const send = (message) => {
    if (!open) return false;
    const text = JSON.stringify(message);
    ws.send(text);
    log.frames.push({ dir: 'out', t: now(), type: message.type, size: text.length, frame: recordable(message) });
    return true;
  };

  const closeWith = (code, reason) => {
    if (!open) return;
    open = false;
    ws.close(code, reason);
  };

  ws.on('close', (code, reason) => {
    open = false;
    log.closed = { t: now(), code, reason: reason.toString() };
  });

  const respond = async (response) => {
    if (s.errorFrame !== null) {
      send({ type: 'error', error: { type: 'server_error', message: String(s.errorFrame) } });
      return;
    }
    if (s.closeBeforeText) {
      closeWith(1011, 'stand-in closed before text');
      return;
    }
    const instructions = typeof response?.instructions === 'string' ? response.instructions : '';
    const fixed = FIXED_SENTENCE.exec(instructions);
    const text = fixed ? JSON.parse(fixed[1]) : lastItem.startsWith('内部白板观察') ? s.boardReply : s.reply;
    const textPieces = pieces(text);
    const seconds = Math.min(3, Math.max(0.4, Array.from(text).length * 0.08));
    const audio = s.audio === 'none' ? Buffer.alloc(0) : makePcm(seconds, s.audio);
    // 120 ms of audio per piece, spread over the text pieces.
    const audioChunk = Math.round(PCM_RATE * 0.12) * 2;
    const audioPieces = [];
    for (let i = 0; i < audio.length; i += audioChunk) audioPieces.push(audio.subarray(i, i + audioChunk));
    const textType = s.textKind === 'audio_transcript' ? 'response.audio_transcript.delta' : 'response.text.delta';
    const steps = Math.max(textPieces.length, audioPieces.length);
    for (let i = 0; i < steps; i++) {
      if (i < audioPieces.length) send({ type: 'response.audio.delta', delta: audioPieces[i].toString('base64') });
      if (i < textPieces.length) send({ type: textType, delta: textPieces[i] });
      if (s.closeAfterText && i === 1) {
        closeWith(1011, 'stand-in closed after text');
        return;
      }
      await pause(s.pauseMs);
      if (!open) return;
    }
    if (s.textKind !== 'audio_transcript') send({ type: 'response.text.done', text });
    send({
      type: 'response.done',
      response: { id: `${requestId}-resp`, status: 'completed', output: [{ content: [{ type: 'text', text }] }] },
    });
    if (fixed && s.closeAfterFixedSentence) closeWith(1011, 'stand-in closed after a fixed sentence');
  };

  ws.on('message', (data, isBinary) => {
    const text = isBinary ? null : data.toString('utf8');
    let message = null;
    try {
      message = text === null ? null : JSON.parse(text);
    } catch {
      /* recorded as it came */
    }
    log.frames.push({
      dir: 'in',
      t: now(),
      type: message?.type ?? null,
      size: text?.length ?? data.length,
      frame: recordable(message) ?? text,
    });
    if (!message || typeof message !== 'object') return;
    switch (message.type) {
      case 'conversation.item.create':
        lastItem = itemText(message);
        break;
      case 'input_audio_buffer.append':
        if (typeof message.audio === 'string') log.audioBytes += Buffer.from(message.audio, 'base64').length;
        break;
      case 'input_audio_buffer.commit': {
        const words = pieces(String(s.transcript));
        for (const w of words) send({ type: 'conversation.item.input_audio_transcription.delta', delta: w });
        send({ type: 'conversation.item.input_audio_transcription.completed', transcript: String(s.transcript) });
        break;
      }
      case 'response.create':
        // One answer at a time, each ended by exactly one "response.done".
        responses = responses.then(() => (open ? respond(message.response) : undefined));
        break;
      default:
        break;
    }
  });

  const greet = async () => {
    if (s.firstFrameDelayMs > 0) await pause(s.firstFrameDelayMs);
    if (s.noReady) return;
    send({ type: 'qz.realtime.ready', request_id: requestId, model: 'stand-in-realtime', voice: s.voice });
    if (s.sessionToo) send({ type: 'session.created', session: { id: requestId } });
  };
  void greet();
}

/** Answers the upgrade of the realtime path; every other upgrade is refused. */
export function registerRealtimeSocket(api) {
  api.state.initializers.push(initRealtime);
  initRealtime(api.state.data);
  const wss = new WebSocketServer({ noServer: true, maxPayload: 4 * 1024 * 1024 });

  api.upgrade(REALTIME_PATH, (req, socket, head, url) => {
    const state = api.state;
    const token = url.searchParams.get('token') ?? '';
    const query = { course_id: url.searchParams.get('course_id'), persona: url.searchParams.get('persona') };
    const refuse = (status, reason) => {
      socket.end(`HTTP/1.1 ${status} ${reason}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    };
    if (switches(state).refuse) return refuse(503, 'Service Unavailable');
    const account = tokenAccount(state, token);
    if (!account) return refuse(401, 'Unauthorized');
    if (!account.student) return refuse(403, 'Forbidden');
    wss.handleUpgrade(req, socket, head, (ws) => serveConnection(state, ws, query));
  });
}

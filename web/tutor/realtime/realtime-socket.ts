// One speech-to-speech exchange over one WebSocket per voice turn: the page sends the conversation so far, the
// board context and the pupil's recording, and the cloud streams back the pupil's transcript, the AI's text and
// the AI's voice. When the board analysis is late the AI first says a short bridge sentence; the observation
// (or a failure sentence) follows in the same connection as soon as it is known, at most 15 s later.
//
// The cloud's realtime endpoint takes the bearer token in the address's query, so the address is a secret:
// it never goes into a log line or an error text, and a failure is reported with a fixed text only.
import { apiBase, refreshAccessToken, storedAccessToken } from '../../account/cloud';
import { type TimerApi, callWithin, windowTimers } from '../timing';
import type { ChatMessage } from '../types';

export const NOT_SIGNED_IN_TEXT = '请先登录学员账号后再使用 AI 互动。';
export const EMPTY_AUDIO_TEXT = '语音数据为空，请重新说一遍。';
export const SOCKET_FAILED_TEXT = 'Realtime 语音连接失败';
export const SOCKET_CLOSED_TEXT = 'Realtime 语音连接已断开';
export const SERVICE_FAILED_TEXT = 'Realtime 语音服务调用失败';
export const NO_ANSWER_TEXT = 'AI 暂未返回有效内容，请再说一遍';
export const ABORTED_TEXT = 'AI 请求已取消';

export const HISTORY_HEADER = '上一段课堂对话，仅供上下文，不要重复：';
export const BOARD_OBSERVATION_HEAD = '内部白板观察：\n';
export const BOARD_OBSERVATION_TAIL =
  '\n请把这条观察作为同一轮学员问题的补充上下文，立刻自然接上前面已经说过的短承接，结合白板内容回答。不要重复开场，不要说“识别结果返回了”或“刚看到”。';
export const BOARD_FAILURE_STATE =
  '内部状态：本轮没有得到可信白板观察。禁止猜测白板内容，禁止承诺继续查看。只用指定句子向学员说明下一步：';
export const DEFAULT_FAILURE_SENTENCE = '这次我还不能确认白板上的内容。请把关键部分写大一点，我们再试一次。';

/** The recording goes out in pieces of this many Base64 characters, so that no frame grows too large. */
export const AUDIO_PIECE_CHARS = 512 * 1024;
export const HISTORY_LINES = 8;
export const BRIDGE_MAX_TOKENS = 24;
export const FAILURE_MAX_TOKENS = 48;
export const DEFERRED_WAIT_MS = 15_000;
export const DEFERRED_BEAT_MS = 3000;

export interface RealtimeVoiceRequest {
  courseId: string;
  persona: string;
  messages: ChatMessage[];
  /** 24 kHz mono 16-bit little-endian PCM, standard Base64. */
  audioPcm16Base64: string;
  boardContext?: string;
  /** Present only while the board analysis is still running: the late board context. */
  deferredBoardContext?: Promise<string>;
  deferredBoardBridgeText?: string;
  deferredBoardFailureText?: string;
}

export interface RealtimeVoiceCallbacks {
  signal?: AbortSignal;
  onActivity?: () => void;
  onUserTranscriptDelta?: (text: string, final: boolean) => void;
  onTextDelta?: (text: string) => void;
  /** A piece of the AI's voice: 24 kHz mono PCM16 in Base64, as the cloud sends it. */
  onAudioDelta?: (chunk: string) => void;
}

export interface RealtimeVoiceResult {
  reply: string;
  userText: string;
  request_id?: string;
  model?: string;
  voice?: string;
}

export interface RealtimeSocketOptions {
  apiBase?: string;
  token?: string;
}

/** The part of a WebSocket this client uses; tests hand in their own. */
export interface RealtimeSocketLike {
  readonly readyState: number;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  send(data: string): void;
  close(code?: number, reason?: string): void;
}

export interface RealtimeDeps {
  openSocket: (url: string) => RealtimeSocketLike;
  storedToken: () => string | null;
  refreshToken: () => Promise<string>;
  origin: () => string;
  timers: TimerApi;
}

const SOCKET_OPEN = 1;

const liveDeps: RealtimeDeps = {
  openSocket: (url) => new WebSocket(url) as unknown as RealtimeSocketLike,
  storedToken: storedAccessToken,
  refreshToken: refreshAccessToken,
  origin: () => globalThis.location?.origin ?? 'http://localhost',
  timers: windowTimers,
};

type Json = Record<string, unknown>;

const textOf = (value: unknown): string => (typeof value === 'string' ? value : '');
const isBlank = (text: string | undefined | null): boolean => !text || text.trim() === '';
/** The first key's text, or the second's when the first gives an empty text. */
const eitherText = (first: unknown, second: unknown): string => textOf(first) || textOf(second);
const isObject = (value: unknown): value is Json =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

/** The address made to end in "/api", resolved against the page's origin, without a trailing "/". */
export function normalizeApiBase(address: string, origin: string = liveDeps.origin()): string {
  const url = new URL(address.replace(/\/+$/, ''), origin);
  let path = url.pathname.replace(/\/+$/, '');
  if (!path.endsWith('/api')) path += '/api';
  url.pathname = path;
  return url.toString().replace(/\/+$/, '');
}

/** The realtime endpoint's address; it carries the token, so it is never logged. */
export function realtimeSocketUrl(
  courseId: string,
  persona: string,
  token: string,
  base?: string,
  origin: string = liveDeps.origin(),
): string {
  const url = new URL(normalizeApiBase(base ?? apiBase(), origin) + '/student/ai/realtime', origin);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  url.searchParams.set('course_id', courseId);
  url.searchParams.set('persona', persona);
  url.searchParams.set('token', token);
  return url.toString();
}

export function chunkText(text: string, size: number): string[] {
  const pieces: string[] = [];
  for (let i = 0; i < text.length; i += size) pieces.push(text.slice(i, i + size));
  return pieces;
}

function inputTextItem(text: string): Json {
  return {
    type: 'conversation.item.create',
    item: { type: 'message', role: 'user', content: [{ type: 'input_text', text }] },
  };
}

/** The history item (last eight non-blank messages) and the board context item. */
export function sendContextItems(
  socket: Pick<RealtimeSocketLike, 'send'>,
  messages: readonly ChatMessage[],
  boardContext: string | undefined,
): void {
  const lines = messages
    .filter((m) => !isBlank(m.content))
    .slice(-HISTORY_LINES)
    .map((m) => `${m.role === 'assistant' ? 'AI' : '学员'}：${m.content.trim()}`);
  if (lines.length > 0) socket.send(JSON.stringify(inputTextItem(`${HISTORY_HEADER}\n${lines.join('\n')}`)));
  if (!isBlank(boardContext)) socket.send(JSON.stringify(inputTextItem(boardContext!.trim())));
}

export function realtimeErrorText(message: Json): string {
  if (!isBlank(textOf(message.message))) return textOf(message.message);
  const inner = message.error;
  if (isObject(inner) && !isBlank(textOf(inner.message))) return textOf(inner.message);
  return SERVICE_FAILED_TEXT;
}

/** The text of every content part of every output item of a "response.done" message. */
export function collectResponseText(message: Json): string {
  const response = message.response;
  if (!isObject(response) || !Array.isArray(response.output)) return '';
  let text = '';
  for (const item of response.output) {
    if (!isObject(item) || !Array.isArray(item.content)) continue;
    for (const part of item.content) {
      if (!isObject(part)) continue;
      const value = part.text === undefined || part.text === null ? part.transcript : part.text;
      if (typeof value === 'string' && value.trim() !== '') text += value;
    }
  }
  return text;
}

/** The instruction that has the AI say one fixed sentence. */
export function fixedSentenceInstruction(sentence: string): string {
  return 'Say exactly this sentence and nothing else: ' + JSON.stringify(sentence);
}

/** A refresh gets the time the desktop gives an ordinary cloud call; the turn's abort ends the wait earlier. */
export const TOKEN_REFRESH_LIMIT_MS = 30_000;
export const TOKEN_REFRESH_TIMEOUT_TEXT = '刷新登录状态超时，请稍后再试。';

async function tokenFor(options: RealtimeSocketOptions, deps: RealtimeDeps, signal?: AbortSignal): Promise<string> {
  if (options.token) return options.token;
  const stored = deps.storedToken();
  if (stored) return stored;
  return callWithin(TOKEN_REFRESH_LIMIT_MS, TOKEN_REFRESH_TIMEOUT_TEXT, () => deps.refreshToken(), {
    signal,
    timers: deps.timers,
  });
}

type Phase = 'initial' | 'whiteboard' | 'whiteboard_failure';

/** One turn over one connection: resolves with the answer, or rejects with a text meant for the pupil. */
export async function realtimeVoiceSocket(
  request: RealtimeVoiceRequest,
  callbacks: RealtimeVoiceCallbacks = {},
  options: RealtimeSocketOptions = {},
  deps: RealtimeDeps = liveDeps,
): Promise<RealtimeVoiceResult> {
  const token = await tokenFor(options, deps, callbacks.signal);
  if (!token) throw new Error(NOT_SIGNED_IN_TEXT);
  if (isBlank(request.audioPcm16Base64)) throw new Error(EMPTY_AUDIO_TEXT);

  return new Promise<RealtimeVoiceResult>((resolve, reject) => {
    const { signal } = callbacks;
    const timers = deps.timers;
    let reply = '';
    let userText = '';
    let textDeltaSeen = false;
    let audioTranscriptSeen = false;
    let turnStarted = false;
    let deferredStarted = false;
    let phase: Phase = 'initial';
    // Where the answer begins in the reply text. While a bridge sentence stands in for a late board context
    // there is no answer yet: the sentence only says that one is coming, so it never counts as the answer.
    let answerFrom: number | null = 0;
    const answerText = () => (answerFrom === null ? '' : reply.slice(answerFrom));
    let ready: { request_id: string; model: string; voice: string } | null = null;
    let waitTimer: unknown = null;
    let beatTimer: unknown = null;
    let settled = false;
    let socket: RealtimeSocketLike | null = null;

    const activity = () => callbacks.onActivity?.();
    const isOpen = () => socket !== null && socket.readyState === SOCKET_OPEN;
    const send = (message: Json) => socket!.send(JSON.stringify(message));

    const stopTimers = () => {
      if (waitTimer !== null) timers.clearTimeout(waitTimer);
      if (beatTimer !== null) timers.clearTimeout(beatTimer);
      waitTimer = null;
      beatTimer = null;
    };
    const onAbort = () => fail(new DOMException(ABORTED_TEXT, 'AbortError'));
    const settle = () => {
      settled = true;
      stopTimers();
      signal?.removeEventListener('abort', onAbort);
    };
    function fail(error: unknown): void {
      if (settled) return;
      settle();
      try {
        socket?.close();
      } catch {
        /* already closing */
      }
      reject(error instanceof Error || error instanceof DOMException ? error : new Error(String(error)));
    }
    const finish = () => {
      if (settled) return;
      settle();
      try {
        socket?.close(1000, 'done');
      } catch {
        /* already closing */
      }
      if (answerText().trim() === '') {
        reject(new Error(NO_ANSWER_TEXT));
        return;
      }
      resolve({ reply: reply.trim(), userText: userText.trim(), ...(ready ?? {}) });
    };

    const responseCreate = (instructions?: string, maxOutputTokens?: number) => {
      if (!isOpen()) return;
      const response: Json = { modalities: ['text', 'audio'] };
      if (ready && ready.voice !== '') response.voice = ready.voice;
      if (instructions !== undefined) response.instructions = instructions;
      if (maxOutputTokens !== undefined) response.max_output_tokens = maxOutputTokens;
      send({ type: 'response.create', response });
    };

    const startTurn = () => {
      if (turnStarted || !isOpen()) return;
      turnStarted = true;
      sendContextItems(socket!, request.messages, request.boardContext);
      for (const piece of chunkText(request.audioPcm16Base64, AUDIO_PIECE_CHARS)) {
        send({ type: 'input_audio_buffer.append', audio: piece });
      }
      send({ type: 'input_audio_buffer.commit' });
      const bridge = request.deferredBoardBridgeText?.trim() ?? '';
      if (request.deferredBoardContext && bridge !== '') {
        answerFrom = null;
        responseCreate(fixedSentenceInstruction(bridge), BRIDGE_MAX_TOKENS);
      } else {
        responseCreate();
      }
    };

    // Between the first answer and the one that follows it in the same turn.
    const appendBreak = () => {
      if (reply.trim() !== '' && !/\s$/.test(reply)) {
        reply += '\n';
        callbacks.onTextDelta?.('\n');
      }
      answerFrom = reply.length;
    };

    const boardFailure = () => {
      if (settled || phase !== 'initial' || !isOpen()) return;
      stopTimers();
      phase = 'whiteboard_failure';
      appendBreak();
      const sentence = request.deferredBoardFailureText?.trim() || DEFAULT_FAILURE_SENTENCE;
      send(inputTextItem(BOARD_FAILURE_STATE + sentence));
      responseCreate(fixedSentenceInstruction(sentence), FAILURE_MAX_TOKENS);
    };

    const beat = () => {
      beatTimer = timers.setTimeout(() => {
        if (settled) return;
        activity();
        beat();
      }, DEFERRED_BEAT_MS);
    };

    const startDeferredWait = (): boolean => {
      const deferred = request.deferredBoardContext;
      if (deferredStarted || !deferred || !isOpen()) return false;
      deferredStarted = true;
      activity();
      beat();
      waitTimer = timers.setTimeout(boardFailure, DEFERRED_WAIT_MS);
      deferred.then(
        (text) => {
          if (settled || phase !== 'initial' || !isOpen()) return;
          const observation = typeof text === 'string' ? text.trim() : '';
          if (observation === '') {
            boardFailure();
            return;
          }
          stopTimers();
          phase = 'whiteboard';
          appendBreak();
          send(inputTextItem(BOARD_OBSERVATION_HEAD + observation + BOARD_OBSERVATION_TAIL));
          responseCreate();
        },
        () => boardFailure(),
      );
      return true;
    };

    const onFrame = (data: unknown) => {
      if (settled) return;
      activity();
      if (typeof data !== 'string') return;
      let message: unknown;
      try {
        message = JSON.parse(data);
      } catch {
        return;
      }
      if (!isObject(message)) return;
      switch (message.type) {
        case 'qz.realtime.ready':
          ready = {
            request_id: textOf(message.request_id),
            model: textOf(message.model),
            voice: textOf(message.voice),
          };
          startTurn();
          return;
        case 'session.created':
        case 'session.updated':
          startTurn();
          return;
        case 'error':
          fail(new Error(realtimeErrorText(message)));
          return;
        case 'conversation.item.input_audio_transcription.delta': {
          const piece = eitherText(message.delta, message.text);
          if (piece === '') return;
          userText += piece;
          callbacks.onUserTranscriptDelta?.(piece, false);
          return;
        }
        case 'conversation.item.input_audio_transcription.completed': {
          const text = eitherText(message.transcript, message.text);
          if (text === '') return;
          userText = text;
          callbacks.onUserTranscriptDelta?.(text, true);
          return;
        }
        case 'response.text.delta': {
          const piece = eitherText(message.delta, message.text);
          if (piece === '') return;
          textDeltaSeen = true;
          reply += piece;
          callbacks.onTextDelta?.(piece);
          return;
        }
        case 'response.audio_transcript.delta': {
          const piece = eitherText(message.delta, message.text);
          // The written answer wins over the transcript of the spoken one once it has started.
          if (textDeltaSeen || piece === '') return;
          audioTranscriptSeen = true;
          reply += piece;
          callbacks.onTextDelta?.(piece);
          return;
        }
        case 'response.audio.delta': {
          const chunk = textOf(message.delta);
          if (chunk !== '') callbacks.onAudioDelta?.(chunk);
          return;
        }
        case 'response.text.done': {
          const text = textOf(message.text);
          const own = answerFrom ?? 0;
          if (text === '' || (reply.slice(own).trim() !== '' && textDeltaSeen)) return;
          reply = reply.slice(0, own) + text;
          callbacks.onTextDelta?.(audioTranscriptSeen ? '' : text);
          return;
        }
        case 'response.done': {
          const own = answerFrom ?? 0;
          if (reply.slice(own).trim() === '') reply = reply.slice(0, own) + collectResponseText(message);
          if (phase === 'initial' && startDeferredWait()) return;
          finish();
          return;
        }
        default:
          return;
      }
    };

    if (signal?.aborted) {
      onAbort();
      return;
    }
    signal?.addEventListener('abort', onAbort, { once: true });

    try {
      socket = deps.openSocket(
        realtimeSocketUrl(request.courseId, request.persona, token, options.apiBase, deps.origin()),
      );
    } catch {
      // The constructor's own error names the address, and with it the token.
      fail(new Error(SOCKET_FAILED_TEXT));
      return;
    }
    socket.onopen = () => {
      if (!settled) activity();
    };
    socket.onerror = () => fail(new Error(SOCKET_FAILED_TEXT));
    socket.onclose = () => {
      if (settled) return;
      // A connection that ends after some answer text has still answered; one that ends after the bridge
      // sentence alone has not, and the turn must find its answer elsewhere.
      if (answerText().trim() !== '') finish();
      else fail(new Error(SOCKET_CLOSED_TEXT));
    };
    socket.onmessage = (event) => onFrame(event.data);
  });
}

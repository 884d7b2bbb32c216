// The realtime turn's frames against a fake WebSocket under fake timers: what goes out and in which order,
// how the answer and the pupil's words are gathered, the late board context with its bridge and failure
// sentences, and that the call settles exactly once whatever arrives afterwards.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { windowTimers } from '../timing';
import {
  BOARD_FAILURE_STATE,
  DEFAULT_FAILURE_SENTENCE,
  HISTORY_HEADER,
  TOKEN_REFRESH_TIMEOUT_TEXT,
  type RealtimeDeps,
  type RealtimeSocketLike,
  type RealtimeVoiceCallbacks,
  type RealtimeVoiceRequest,
  chunkText,
  collectResponseText,
  normalizeApiBase,
  realtimeSocketUrl,
  realtimeVoiceSocket,
} from './realtime-socket';

const ORIGIN = 'https://tablet.example.test';

class FakeSocket implements RealtimeSocketLike {
  readyState = 0;
  onopen: RealtimeSocketLike['onopen'] = null;
  onmessage: RealtimeSocketLike['onmessage'] = null;
  onerror: RealtimeSocketLike['onerror'] = null;
  onclose: RealtimeSocketLike['onclose'] = null;
  sent: Record<string, unknown>[] = [];
  closedWith: unknown[] | null = null;
  constructor(readonly url: string) {}
  send(data: string) {
    this.sent.push(JSON.parse(data) as Record<string, unknown>);
  }
  close(...args: unknown[]) {
    this.closedWith = args;
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  receive(message: unknown) {
    this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) });
  }
  /** The cloud closes the connection. */
  drop() {
    this.readyState = 3;
    this.onclose?.({});
  }
  types() {
    return this.sent.map((m) => m.type);
  }
  responseCreates() {
    return this.sent.filter((m) => m.type === 'response.create').map((m) => m.response as Record<string, unknown>);
  }
  itemTexts() {
    return this.sent
      .filter((m) => m.type === 'conversation.item.create')
      .map((m) => (m.item as { content: { text: string }[] }).content[0].text);
  }
}

let sockets: FakeSocket[];
const deps = (overrides: Partial<RealtimeDeps> = {}): RealtimeDeps => ({
  openSocket: (url) => {
    const s = new FakeSocket(url);
    sockets.push(s);
    return s;
  },
  storedToken: () => 'tok-stored',
  refreshToken: async () => 'tok-refreshed',
  origin: () => ORIGIN,
  timers: windowTimers,
  ...overrides,
});

const request = (overrides: Partial<RealtimeVoiceRequest> = {}): RealtimeVoiceRequest => ({
  courseId: 'c-1',
  persona: '小穗',
  messages: [],
  audioPcm16Base64: 'AAAA',
  ...overrides,
});

/** Starts a call and waits until its socket exists (the token is looked up first). */
async function start(req = request(), callbacks: RealtimeVoiceCallbacks = {}, d = deps()) {
  const result = realtimeVoiceSocket(req, callbacks, {}, d);
  result.catch(() => {});
  await vi.advanceTimersByTimeAsync(0);
  return { result, socket: sockets.at(-1)! };
}

const ready = { type: 'qz.realtime.ready', request_id: 'r-1', model: 'm-1', voice: 'v-kid' };
const done = { type: 'response.done' };

beforeEach(() => {
  sockets = [];
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('addresses', () => {
  it('an https base without a path gives wss on the same host with /api and the query in order', () => {
    const url = realtimeSocketUrl('c 1', '小穗', 'a+b/c', 'https://cloud.example.test', ORIGIN);
    expect(url).toBe(
      'wss://cloud.example.test/api/student/ai/realtime?course_id=c+1&persona=%E5%B0%8F%E7%A9%97&token=a%2Bb%2Fc',
    );
  });

  it.each([
    ['http://127.0.0.1:8787', 'http://127.0.0.1:8787/api'],
    ['http://127.0.0.1:8787/api/', 'http://127.0.0.1:8787/api'],
    ['https://cloud.example.test/v2//', 'https://cloud.example.test/v2/api'],
    ['/api', `${ORIGIN}/api`],
  ])('normalizeApiBase(%s) is %s', (base, expected) => {
    expect(normalizeApiBase(base, ORIGIN)).toBe(expected);
  });

  it("the browser's own /api on an http page gives ws on the page's host", () => {
    expect(realtimeSocketUrl('c', 'p', 't', undefined, 'http://127.0.0.1:9')).toBe(
      'ws://127.0.0.1:9/api/student/ai/realtime?course_id=c&persona=p&token=t',
    );
  });

  it('chunkText cuts 1,100,000 characters into two full pieces and the rest', () => {
    expect(chunkText('x'.repeat(1_100_000), 524_288).map((p) => p.length)).toEqual([524_288, 524_288, 51_424]);
  });
});

describe('the token', () => {
  it.each<[string, Partial<RealtimeDeps>, string | undefined, string]>([
    ['the option', {}, 'tok-option', 'tok-option'],
    ['the stored session', {}, undefined, 'tok-stored'],
    ['a refresh', { storedToken: () => null }, undefined, 'tok-refreshed'],
  ])('comes from %s first', async (_name, overrides, optionToken, expected) => {
    const call = realtimeVoiceSocket(request(), {}, { token: optionToken }, deps(overrides));
    call.catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(new URL(sockets[0].url).searchParams.get('token')).toBe(expected);
  });

  it('a failing refresh rejects with its own error; no token at all asks the pupil to sign in', async () => {
    const refused = realtimeVoiceSocket(
      request(),
      {},
      {},
      deps({ storedToken: () => null, refreshToken: () => Promise.reject(new Error('刷新失败')) }),
    );
    await expect(refused).rejects.toThrow('刷新失败');
    const none = realtimeVoiceSocket(request(), {}, {}, deps({ storedToken: () => '', refreshToken: async () => '' }));
    await expect(none).rejects.toThrow('请先登录学员账号后再使用 AI 互动。');
    expect(sockets).toEqual([]);
  });

  it.each<[string, (turn: AbortController) => Promise<unknown>, Record<string, string>]>([
    ["the turn's abort", async (turn) => turn.abort(), { name: 'AbortError' }],
    ['30 s', () => vi.advanceTimersByTimeAsync(30_000), { message: TOKEN_REFRESH_TIMEOUT_TEXT }],
  ])('a refresh that stalls is given up at %s, before any connection', async (_name, act, failure) => {
    const turn = new AbortController();
    const call = realtimeVoiceSocket(
      request(),
      { signal: turn.signal },
      {},
      deps({ storedToken: () => null, refreshToken: () => new Promise<string>(() => {}) }),
    );
    const check = expect(call).rejects.toMatchObject(failure);
    await vi.advanceTimersByTimeAsync(10_000);
    await act(turn);
    await check;
    expect(sockets).toEqual([]);
  });

  it('a blank recording is refused before any connection', async () => {
    await expect(realtimeVoiceSocket(request({ audioPcm16Base64: '  ' }), {}, {}, deps())).rejects.toThrow(
      '语音数据为空，请重新说一遍。',
    );
    expect(sockets).toEqual([]);
  });

  it('a connection that cannot be made fails with a fixed text that does not carry the address', async () => {
    const call = realtimeVoiceSocket(
      request(),
      {},
      { token: 'secret-token' },
      deps({
        openSocket: (url) => {
          throw new SyntaxError(`The URL '${url}' is invalid.`);
        },
      }),
    );
    const failure = await call.catch((e: Error) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe('Realtime 语音连接失败');
    expect(String((failure as Error).stack)).not.toContain('secret-token');
  });
});

describe('the frames of one turn', () => {
  it('history of twelve with two blank sends eight lines; the recording as three appends; one commit', async () => {
    const messages = Array.from({ length: 12 }, (_, i) => ({
      role: i % 2 === 0 ? 'user' : 'assistant',
      content: i === 9 || i === 11 ? '  ' : ` 第${i}句 `,
    }));
    const { socket } = await start(
      request({ messages, audioPcm16Base64: 'A'.repeat(1_100_000), boardContext: '  白板状态：空  ' }),
    );
    socket.open();
    expect(socket.sent).toEqual([]);
    socket.receive(ready);
    expect(socket.types()).toEqual([
      'conversation.item.create',
      'conversation.item.create',
      'input_audio_buffer.append',
      'input_audio_buffer.append',
      'input_audio_buffer.append',
      'input_audio_buffer.commit',
      'response.create',
    ]);
    const [history, board] = socket.itemTexts();
    expect(history).toBe(
      `${HISTORY_HEADER}\n` +
        [
          '学员：第2句',
          'AI：第3句',
          '学员：第4句',
          'AI：第5句',
          '学员：第6句',
          'AI：第7句',
          '学员：第8句',
          '学员：第10句',
        ].join('\n'),
    );
    expect(board).toBe('白板状态：空');
    expect(
      socket.sent.filter((m) => m.type === 'input_audio_buffer.append').map((m) => (m.audio as string).length),
    ).toEqual([524_288, 524_288, 51_424]);
    // The key order of the request for an answer is part of the protocol.
    expect(JSON.stringify(socket.sent.at(-1))).toBe(
      '{"type":"response.create","response":{"modalities":["text","audio"],"voice":"v-kid"}}',
    );
  });

  it('an empty history and a blank board context send no context items', async () => {
    const { socket } = await start(request({ messages: [{ role: 'user', content: ' ' }], boardContext: ' ' }));
    socket.open();
    socket.receive({ type: 'session.created' });
    expect(socket.types()).toEqual(['input_audio_buffer.append', 'input_audio_buffer.commit', 'response.create']);
    // No ready message: no voice.
    expect(JSON.stringify(socket.responseCreates()[0])).toBe('{"modalities":["text","audio"]}');
  });

  it('a ready and a session message both arriving start the turn once', async () => {
    const { socket } = await start();
    socket.open();
    socket.receive({ type: 'session.created' });
    socket.receive(ready);
    socket.receive({ type: 'session.updated' });
    expect(socket.types().filter((t) => t === 'input_audio_buffer.commit')).toHaveLength(1);
    expect(socket.responseCreates()).toHaveLength(1);
  });

  it('starts nothing while the socket is not open', async () => {
    const { socket } = await start();
    socket.receive(ready);
    expect(socket.sent).toEqual([]);
  });

  it('streams the words and the answer, finishes on response.done and closes with 1000 "done"', async () => {
    const seen: string[] = [];
    const { result, socket } = await start(request(), {
      onUserTranscriptDelta: (t, final) => seen.push(`user:${t}:${final}`),
      onTextDelta: (t) => seen.push(`ai:${t}`),
      onAudioDelta: (c) => seen.push(`audio:${c}`),
    });
    socket.open();
    socket.receive(ready);
    socket.receive({ type: 'conversation.item.input_audio_transcription.delta', delta: '这道' });
    socket.receive({ type: 'conversation.item.input_audio_transcription.delta', delta: '', text: '题' });
    socket.receive({ type: 'conversation.item.input_audio_transcription.completed', transcript: ' 这道题怎么做？ ' });
    socket.receive({ type: 'response.audio_transcript.delta', delta: '嗯，' });
    socket.receive({ type: 'response.text.delta', delta: '我们' });
    // Once written text has come, the spoken transcript no longer adds to the answer.
    socket.receive({ type: 'response.audio_transcript.delta', delta: '（重复）' });
    socket.receive({ type: 'response.audio.delta', delta: 'UENN' });
    socket.receive({ type: 'response.text.delta', text: '先看看。' });
    socket.receive({ type: 'response.text.done', text: '别的文本' });
    socket.receive('not json');
    socket.receive({ type: 'unknown.kind' });
    socket.receive(done);
    await expect(result).resolves.toEqual({
      reply: '嗯，我们先看看。',
      userText: '这道题怎么做？',
      request_id: 'r-1',
      model: 'm-1',
      voice: 'v-kid',
    });
    expect(seen).toEqual([
      'user:这道:false',
      'user:题:false',
      'user: 这道题怎么做？ :true',
      'ai:嗯，',
      'ai:我们',
      'audio:UENN',
      'ai:先看看。',
    ]);
    expect(socket.closedWith).toEqual([1000, 'done']);
  });

  it('a whole text after audio transcript pieces replaces the answer without showing it twice', async () => {
    const shown: string[] = [];
    const { result, socket } = await start(request(), { onTextDelta: (t) => shown.push(t) });
    socket.open();
    socket.receive(ready);
    socket.receive({ type: 'response.audio_transcript.delta', delta: '你好' });
    socket.receive({ type: 'response.text.done', text: '你好呀' });
    socket.receive(done);
    await expect(result).resolves.toMatchObject({ reply: '你好呀' });
    expect(shown).toEqual(['你好', '']);
  });

  it('response.done without any piece takes the text of its output', async () => {
    const { result, socket } = await start();
    socket.open();
    socket.receive(ready);
    socket.receive({
      type: 'response.done',
      response: {
        output: [
          { content: [{ text: '第一段' }, { text: null, transcript: '第二段' }, { text: '  ' }] },
          { content: 'not a list' },
        ],
      },
    });
    await expect(result).resolves.toMatchObject({ reply: '第一段第二段' });
  });

  it('collectResponseText is empty without a response or output', () => {
    expect(collectResponseText({ type: 'response.done' })).toBe('');
    expect(collectResponseText({ type: 'response.done', response: {} })).toBe('');
  });
});

describe('endings', () => {
  it('a close after some text is a success with the text so far', async () => {
    const { result, socket } = await start();
    socket.open();
    socket.receive(ready);
    socket.receive({ type: 'response.text.delta', delta: '先说到这里' });
    socket.drop();
    await expect(result).resolves.toMatchObject({ reply: '先说到这里' });
  });

  it.each<[string, (s: FakeSocket) => void, string]>([
    ['a close with nothing received', (s) => s.drop(), 'Realtime 语音连接已断开'],
    ['a socket error', (s) => s.onerror?.({}), 'Realtime 语音连接失败'],
    ['an error frame with a nested message', (s) => s.receive({ type: 'error', error: { message: 'x' } }), 'x'],
    [
      'an error frame with its own message',
      (s) => s.receive({ type: 'error', message: '额度不足', error: { message: 'y' } }),
      '额度不足',
    ],
    [
      'an error frame with a blank message',
      (s) => s.receive({ type: 'error', message: ' ' }),
      'Realtime 语音服务调用失败',
    ],
    ['an answer without text', (s) => s.receive(done), 'AI 暂未返回有效内容，请再说一遍'],
  ])('%s rejects with its text', async (_name, act, text) => {
    const { result, socket } = await start();
    socket.open();
    socket.receive(ready);
    act(socket);
    await expect(result).rejects.toThrow(text);
  });

  it('an error closes the socket without a code; later frames and the close do nothing', async () => {
    const onTextDelta = vi.fn();
    const { result, socket } = await start(request(), { onTextDelta });
    socket.open();
    socket.receive(ready);
    socket.receive({ type: 'error', message: '坏了' });
    socket.receive({ type: 'response.text.delta', delta: '迟到的' });
    socket.drop();
    await expect(result).rejects.toThrow('坏了');
    expect(socket.closedWith).toEqual([]);
    expect(onTextDelta).not.toHaveBeenCalled();
  });

  it('an abort rejects with an AbortError, before and during the connection', async () => {
    const early = new AbortController();
    early.abort();
    await expect(realtimeVoiceSocket(request(), { signal: early.signal }, {}, deps())).rejects.toMatchObject({
      name: 'AbortError',
      message: 'AI 请求已取消',
    });
    const later = new AbortController();
    const { result, socket } = await start(request(), { signal: later.signal });
    socket.open();
    later.abort();
    await expect(result).rejects.toMatchObject({ name: 'AbortError' });
    expect(socket.closedWith).toEqual([]);
  });
});

describe('a late board context', () => {
  function deferred() {
    let resolve!: (text: string) => void;
    let reject!: (err: unknown) => void;
    const promise = new Promise<string>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  }

  /** The cloud says the whole bridge sentence and ends that answer. */
  const bridgeSaid = (s: FakeSocket) => {
    s.receive({ type: 'response.text.delta', delta: '好，我们一起核对一下。' });
    s.receive(done);
  };

  const lateRequest = (board: Promise<string>, failure?: string) =>
    request({
      deferredBoardContext: board,
      deferredBoardBridgeText: ' 好，我们一起核对一下。 ',
      deferredBoardFailureText: failure,
    });

  it('says the bridge with 24 tokens, then sends the observation and asks again in the same connection', async () => {
    const board = deferred();
    const shown: string[] = [];
    const onActivity = vi.fn();
    const { result, socket } = await start(lateRequest(board.promise), {
      onTextDelta: (t) => shown.push(t),
      onActivity,
    });
    socket.open();
    socket.receive(ready);
    expect(JSON.stringify(socket.responseCreates()[0])).toBe(
      '{"modalities":["text","audio"],"voice":"v-kid","instructions":"Say exactly this sentence and nothing else: \\"好，我们一起核对一下。\\"","max_output_tokens":24}',
    );
    socket.receive({ type: 'response.text.delta', delta: '好，我们一起核对一下。' });
    socket.receive(done);
    // Waiting: a beat every 3 s keeps the turn's own no-activity clock from striking.
    onActivity.mockClear();
    await vi.advanceTimersByTimeAsync(9000);
    expect(onActivity).toHaveBeenCalledTimes(3);
    board.resolve('  白板观察：写了 3+4=7  ');
    await vi.advanceTimersByTimeAsync(0);
    expect(socket.itemTexts().at(-1)).toMatch(/^内部白板观察：\n白板观察：写了 3\+4=7\n请把这条观察/);
    expect(JSON.stringify(socket.responseCreates()[1])).toBe('{"modalities":["text","audio"],"voice":"v-kid"}');
    socket.receive({ type: 'response.text.delta', delta: '你写的是对的。' });
    socket.receive(done);
    await expect(result).resolves.toMatchObject({ reply: '好，我们一起核对一下。\n你写的是对的。' });
    expect(shown).toEqual(['好，我们一起核对一下。', '\n', '你写的是对的。']);
    // Settled: no beat after the end.
    onActivity.mockClear();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(onActivity).not.toHaveBeenCalled();
  });

  it.each<[string, (b: ReturnType<typeof deferred>) => Promise<void>]>([
    ['yields only spaces', async (b) => b.resolve('   ')],
    ['fails', async (b) => b.reject(new Error('analysis down'))],
    ['yields nothing within 15 s', async () => void (await vi.advanceTimersByTimeAsync(15_000))],
  ])('when the board context %s, the failure sentence is said with 48 tokens', async (_name, act) => {
    const board = deferred();
    const { result, socket } = await start(lateRequest(board.promise, '  请写大一点。 '));
    socket.open();
    socket.receive(ready);
    socket.receive({ type: 'response.text.delta', delta: '好。' });
    socket.receive(done);
    await act(board);
    await vi.advanceTimersByTimeAsync(0);
    expect(socket.itemTexts().at(-1)).toBe(`${BOARD_FAILURE_STATE}请写大一点。`);
    expect(JSON.stringify(socket.responseCreates()[1])).toBe(
      '{"modalities":["text","audio"],"voice":"v-kid","instructions":"Say exactly this sentence and nothing else: \\"请写大一点。\\"","max_output_tokens":48}',
    );
    // An observation that comes after the failure sentence was asked for is ignored.
    board.resolve('白板观察：迟到');
    await vi.advanceTimersByTimeAsync(0);
    expect(socket.responseCreates()).toHaveLength(2);
    socket.receive({ type: 'response.text.delta', delta: '请写大一点。' });
    socket.receive(done);
    await expect(result).resolves.toMatchObject({ reply: '好。\n请写大一点。' });
  });

  it('without a failure sentence of its own says the built-in one', async () => {
    const { result, socket } = await start(lateRequest(Promise.resolve(''), '  '));
    socket.open();
    socket.receive(ready);
    socket.receive(done);
    await vi.advanceTimersByTimeAsync(0);
    expect(socket.itemTexts().at(-1)).toBe(BOARD_FAILURE_STATE + DEFAULT_FAILURE_SENTENCE);
    socket.receive({ type: 'response.text.delta', delta: DEFAULT_FAILURE_SENTENCE });
    socket.receive(done);
    await expect(result).resolves.toMatchObject({ reply: DEFAULT_FAILURE_SENTENCE });
  });

  it('without a deferred context the first answer carries no instructions and finishes the call', async () => {
    const { result, socket } = await start(request({ deferredBoardBridgeText: '好，我们一起核对一下。' }));
    socket.open();
    socket.receive(ready);
    expect(socket.responseCreates()[0]).not.toHaveProperty('instructions');
    expect(socket.responseCreates()[0]).not.toHaveProperty('max_output_tokens');
    socket.receive({ type: 'response.text.delta', delta: '好' });
    socket.receive(done);
    await expect(result).resolves.toMatchObject({ reply: '好' });
  });

  // The bridge sentence only says that an answer is coming: a connection that ends before the answer
  // itself has not answered, and the turn takes its fallback.
  it.each<[string, (s: FakeSocket, b: ReturnType<typeof deferred>) => Promise<void>]>([
    ['while the bridge is being said', async (s) => s.receive({ type: 'response.text.delta', delta: '好，' })],
    ['during the wait after the bridge', async (s) => bridgeSaid(s)],
    [
      'after the observation was sent, before its answer',
      async (s, b) => {
        bridgeSaid(s);
        b.resolve('白板观察：写了 3+4=7');
        await vi.advanceTimersByTimeAsync(0);
        expect(s.responseCreates()).toHaveLength(2);
      },
    ],
    [
      'after the failure sentence was asked for, before it is said',
      async (s) => {
        bridgeSaid(s);
        await vi.advanceTimersByTimeAsync(15_000);
        expect(s.responseCreates()).toHaveLength(2);
      },
    ],
  ])('a close %s fails the call, and the timers stop', async (_when, act) => {
    const board = deferred();
    const onActivity = vi.fn();
    const { result, socket } = await start(lateRequest(board.promise), { onActivity });
    socket.open();
    socket.receive(ready);
    await act(socket, board);
    socket.drop();
    await expect(result).rejects.toThrow('Realtime 语音连接已断开');
    onActivity.mockClear();
    const asked = socket.responseCreates().length;
    await vi.advanceTimersByTimeAsync(20_000);
    board.resolve('白板观察：迟到');
    await vi.advanceTimersByTimeAsync(0);
    expect(onActivity).not.toHaveBeenCalled();
    expect(socket.responseCreates()).toHaveLength(asked);
  });

  it('a close after some of the answer that follows the bridge is a success with the text so far', async () => {
    const board = deferred();
    const { result, socket } = await start(lateRequest(board.promise));
    socket.open();
    socket.receive(ready);
    bridgeSaid(socket);
    board.resolve('白板观察：写了 3+4=7');
    await vi.advanceTimersByTimeAsync(0);
    socket.receive({ type: 'response.text.delta', delta: '你写的' });
    socket.drop();
    await expect(result).resolves.toMatchObject({ reply: '好，我们一起核对一下。\n你写的' });
  });

  it('an answer after the bridge that ends without text fails like any answer without text', async () => {
    const board = deferred();
    const { result, socket } = await start(lateRequest(board.promise));
    socket.open();
    socket.receive(ready);
    bridgeSaid(socket);
    board.resolve('白板观察：写了 3+4=7');
    await vi.advanceTimersByTimeAsync(0);
    socket.receive(done);
    await expect(result).rejects.toThrow('AI 暂未返回有效内容，请再说一遍');
  });

  it('an answer after the bridge that comes only with its end still counts', async () => {
    const board = deferred();
    const { result, socket } = await start(lateRequest(board.promise));
    socket.open();
    socket.receive(ready);
    bridgeSaid(socket);
    board.resolve('白板观察：写了 3+4=7');
    await vi.advanceTimersByTimeAsync(0);
    socket.receive({ type: 'response.done', response: { output: [{ content: [{ text: '你写的是对的。' }] }] } });
    await expect(result).resolves.toMatchObject({ reply: '好，我们一起核对一下。\n你写的是对的。' });
  });
});

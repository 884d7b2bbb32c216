// The voice turn's timeline with stand-in page state, cloud and speech, under fake timers: what it waits for
// and how long, what it writes into the dialogue and the transcript, what the pupil is told, what reaches the
// chat and the speech queue, and how a press stops an answer.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CourseInfo } from '../../courses/types';
import {
  ANSWER_PLACEHOLDER,
  CHAT_SLOW_TEXT,
  REALTIME_SLOW_TEXT,
  VERY_SLOW_TEXT,
  type DialogueItem,
  type PendingAnswer,
  type TranscriptEntry,
} from '../dialogue';
import { BOARD_EMPTY, CHAT_BOARD_HAS_CONTENT, CHAT_BOARD_PENDING } from '../prompts/board-context';
import type { SpeechQueue } from '../speech/speech-queue';
import type { ChatStreamCallbacks, StreamChatResult } from '../stream/types';
import type { AiChatRequest } from '../types';
import type { PcmPlayer, PcmPlayerOptions } from '../audio/pcm-player';
import type { RealtimeVoiceCallbacks, RealtimeVoiceRequest, RealtimeVoiceResult } from '../realtime/realtime-socket';
import type { BoardTurnContext, BoardTurnSource } from './board-turn';
import {
  CAP_ABORT_TEXT,
  FIRST_SLOW_NOTICE,
  IDLE_ABORT_TEXT,
  KEPT_PARTIAL_NOTICE,
  NO_VALID_REPLY_NOTICE,
  NOT_IN_CLASS_MESSAGE,
  REALTIME_FALLBACK_NOTICE,
  SECOND_SLOW_NOTICE,
  TalkAudio,
  VoiceTurn,
  type VoiceTurnPage,
} from './voice-turn';

const course = {
  course_id: 'c-1',
  subject: '数学',
  difficulty: 'normal',
  knowledge_points: ['分数'],
  course_goal: '会比较分数',
} as CourseInfo;

// jsdom's Blob cannot read itself; the turn only asks for the bytes.
const recording = { arrayBuffer: async () => new Uint8Array([1, 2, 3]).buffer } as Blob;

class FakeQueue implements SpeechQueue {
  pushed: string[] = [];
  finishedWith: string | null = null;
  cancelled = false;
  private resolveDone!: () => void;
  readonly done = new Promise<void>((resolve) => (this.resolveDone = resolve));
  constructor(readonly persona: string) {}
  push(delta: string) {
    this.pushed.push(delta);
  }
  finish(last = '') {
    this.finishedWith = last;
    return this.done;
  }
  cancel() {
    this.cancelled = true;
    this.resolveDone();
  }
  /** The last sentence has been spoken. */
  spokenOut() {
    this.resolveDone();
  }
}

class FakePlayer implements PcmPlayer {
  chunks: string[] = [];
  stopped = false;
  constructor(readonly options: PcmPlayerOptions) {}
  pushBase64(chunk: string) {
    if (this.stopped) return;
    if (this.chunks.push(chunk) === 1) this.options.onStart?.();
  }
  stop() {
    this.stopped = true;
    this.options.onIdle?.();
  }
  /** The last chunk has been heard. */
  playedOut() {
    this.options.onIdle?.();
  }
}

type RealtimeScript = (req: RealtimeVoiceRequest, callbacks: RealtimeVoiceCallbacks) => Promise<RealtimeVoiceResult>;

type StreamScript = (req: AiChatRequest, callbacks: ChatStreamCallbacks) => Promise<StreamChatResult>;

/** A stream that never answers by itself and rejects like fetch when its turn aborts it. */
function hangingStream(callbacks: ChatStreamCallbacks): Promise<never> {
  return new Promise((_resolve, reject) => {
    callbacks.signal?.addEventListener('abort', () => reject(new DOMException('AI 请求已取消', 'AbortError')));
  });
}

function setup(
  options: {
    boardHasContent?: boolean;
    asr?: () => Promise<string>;
    stream?: StreamScript;
    inClass?: boolean;
    elapsed?: () => number;
    realtime?: RealtimeScript;
    context?: Partial<BoardTurnContext>;
    board?: Partial<BoardTurnSource>;
  } = {},
) {
  let dialogue: readonly DialogueItem[] = [];
  const notices: [string, number | undefined][] = [];
  const queues: FakeQueue[] = [];
  const flush = vi.fn(async () => {});
  const page = {
    signedIn: () => true,
    course: () => course,
    inClass: () => options.inClass ?? true,
    persona: () => '小澄',
    getElapsedMs: options.elapsed ?? (() => 5000),
    readDialogue: () => dialogue,
    updateDialogueItems: (updater: (items: readonly DialogueItem[]) => readonly DialogueItem[]) => {
      dialogue = updater(dialogue);
    },
    transcriptEntries: { current: [] as TranscriptEntry[] },
    speakingMs: { current: 0 },
    pendingAnswer: { current: null as PendingAnswer | null },
    answerSeq: { current: 0 },
    answerController: { current: null as AbortController | null },
    activeSpeechQueue: { current: null as SpeechQueue | null },
    activePcmPlayer: { current: null as { stop(): void } | null },
    aiSpeaking: { current: false },
    studentTalking: { current: false },
    idleAnalysisTimer: { current: null as unknown },
    analyzedFingerprint: { current: '' },
    setTurnInProgress: vi.fn(),
    setAiBusy: vi.fn(),
    setAiStatusText: vi.fn(),
    addLessonHint: vi.fn(),
    markDirty: vi.fn(),
    flush,
    showAlert: vi.fn(async () => {}),
    showClassNotice: (text: string, ms?: number) => void notices.push([text, ms]),
  } satisfies VoiceTurnPage;
  const transcribeAudio = vi.fn(options.asr ?? (async () => '这道题怎么做？'));
  const streamAiChat = vi.fn<StreamScript>(
    options.stream ??
      (async (_req, cb) => {
        cb.onActivity?.();
        cb.onDelta?.('好的。');
        cb.onDelta?.('你先说说看？');
        return { reply: '好的。你先说说看？' };
      }),
  );
  const board: BoardTurnSource = {
    buildInput: () => ({
      fingerprint: 'f-1',
      boardHasContent: options.boardHasContent ?? false,
      request: { course_id: 'c-1', fingerprint: 'f-1', stroke_count: 1, asset_count: 0 },
    }),
    analyze: vi.fn(async () => ''),
    prepareContext: async (_text, _pointing, input) => ({
      boardFeedback: '',
      boardContextPending: false,
      boardHasContent: Boolean(input?.boardHasContent),
      realtimeBoardContext: '',
      ...options.context,
    }),
    ...options.board,
  };
  // Unless a test scripts the connection, it is refused, and every turn takes the fallback chain.
  const realtimeVoiceTurn = vi.fn<RealtimeScript>(
    options.realtime ?? (async () => Promise.reject(new Error('Realtime 语音连接失败'))),
  );
  const players: FakePlayer[] = [];
  const stopSpeechAudio = vi.fn();
  const warn = vi.fn();
  const voice = new VoiceTurn(page, {
    transcribeAudio,
    streamAiChat,
    createSpeechQueue: (persona) => {
      const q = new FakeQueue(persona);
      queues.push(q);
      return q;
    },
    stopSpeechAudio,
    realtimeVoiceTurn,
    encodePcm16Base64: async () => 'UENNMjRr',
    createPcmPlayer: (opts) => {
      const p = new FakePlayer(opts);
      players.push(p);
      return p;
    },
    board,
    warn,
  });
  const statusTexts = () => page.setAiStatusText.mock.calls.map(([t]) => t);
  return {
    voice,
    page,
    dialogue: () => dialogue,
    notices,
    queues,
    flush,
    transcribeAudio,
    streamAiChat,
    stopSpeechAudio,
    warn,
    statusTexts,
    board,
    realtimeVoiceTurn,
    players,
  };
}

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

const noBoard: BoardTurnContext = {
  boardFeedback: '',
  boardContextPending: false,
  boardHasContent: false,
  realtimeBoardContext: '',
};

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('a turn through the fallback chain', () => {
  it('recognises once, streams the answer into the dialogue and the speech queue, and saves at start and end', async () => {
    const t = setup();
    t.voice.handleTalkStart();
    expect(t.page.studentTalking.current).toBe(true);
    await t.voice.handleTalkResult(recording, 'audio/wav');

    // The realtime connection is refused: the fallback notice, then the chain recognises the recording itself
    // (the realtime turn's own recognition of an empty-board turn is not handed on).
    expect(t.warn).toHaveBeenCalledWith('Realtime 语音互动失败，回退旧链路：', expect.any(Error));
    expect(t.notices[0]).toEqual([REALTIME_FALLBACK_NOTICE, 4000]);
    expect(t.transcribeAudio).toHaveBeenCalledTimes(2);
    expect(t.transcribeAudio).toHaveBeenCalledWith('AQID', 'audio/wav', 'c-1', expect.any(AbortSignal));

    const [req] = t.streamAiChat.mock.calls[0];
    // An empty board and words about a question: the board piece says nothing is on the board.
    expect(req).toMatchObject({
      persona: '小澄',
      subject: '数学',
      difficulty: 'normal',
      knowledge_points: ['分数'],
      course_goal: '会比较分数',
      course_id: 'c-1',
      messages: [{ role: 'user', content: `这道题怎么做？\n\n${BOARD_EMPTY}` }],
    });
    expect(t.queues).toHaveLength(1);
    expect(t.queues[0].persona).toBe('小澄');
    expect(t.queues[0].pushed).toEqual(['好的。', '你先说说看？']);
    // The reply is what was streamed: nothing is left to say after it.
    expect(t.queues[0].finishedWith).toBe('');

    // The same lesson millisecond for both readings still puts the answer after the question.
    expect(t.dialogue()).toEqual([
      { role: 'user', content: '这道题怎么做？', t: 5000 },
      { role: 'assistant', content: '好的。你先说说看？', t: 5001 },
    ]);
    expect(t.page.transcriptEntries.current).toEqual([
      { t: 5000, text: '这道题怎么做？', speaker: 'student' },
      { t: 5001, text: '好的。你先说说看？', speaker: 'ai' },
    ]);
    expect(t.page.speakingMs.current).toBe(2000);
    expect(t.page.addLessonHint.mock.calls.map(([h]) => h)).toEqual(['speaking', 'ai_question']);
    // At the start of the realtime attempt, and at the start and the end of the chat.
    expect(t.flush).toHaveBeenCalledTimes(3);
    expect(t.statusTexts()).toContain('正在识别语音');
    expect(t.statusTexts()).toContain('正在准备语音');
    expect(t.statusTexts().at(-1)).toBe('');
    expect(t.page.setAiBusy).toHaveBeenLastCalledWith(false);
    expect(t.page.studentTalking.current).toBe(false);

    // Still speaking after the text is final; silent once the queue has spoken out.
    expect(t.page.aiSpeaking.current).toBe(true);
    t.queues[0].spokenOut();
    await advance(0);
    expect(t.page.aiSpeaking.current).toBe(false);
    expect(t.page.activeSpeechQueue.current).toBeNull();
  });

  it('sends the conversation so far, leaving out placeholders and the answer that was still unfinished', async () => {
    const t = setup();
    t.page.updateDialogueItems(() => [
      { role: 'user', content: '一', t: 1 },
      { role: 'assistant', content: '二', t: 2 },
      { role: 'user', content: '三', t: 3 },
      { role: 'assistant', content: ANSWER_PLACEHOLDER, t: 4 },
      { role: 'assistant', content: '半句', t: 5 },
    ]);
    t.page.pendingAnswer.current = { seq: 0, t: 5, finalized: false };
    await t.voice.handleTalkResult(recording, 'audio/wav');
    const [req] = t.streamAiChat.mock.calls[0];
    expect(req.messages.slice(0, -1)).toEqual([
      { role: 'user', content: '一' },
      { role: 'assistant', content: '二' },
      { role: 'user', content: '三' },
    ]);
  });

  it.each<[string, string, string]>([
    ['a reply that goes on from the streamed text', '好的。你先说说看？还有呢', '还有呢'],
    ['a reply that says something else', '换个说法。', '换个说法。'],
  ])('after %s speaks only what was not streamed', async (_name, reply, rest) => {
    const t = setup({
      stream: async (_req, cb) => {
        cb.onDelta?.('好的。你先说说看？');
        return { reply };
      },
    });
    await t.voice.handleTalkResult(recording, 'audio/wav');
    expect(t.queues[0].finishedWith).toBe(rest);
    expect(t.dialogue()[1].content).toBe(reply);
  });

  it('with a board that has content waits up to 2800 ms for the words and reuses that recognition', async () => {
    let answerAsr!: (text: string) => void;
    const t = setup({ boardHasContent: true, asr: () => new Promise((resolve) => (answerAsr = resolve)) });
    const turn = t.voice.handleTalkResult(recording, 'audio/wav');
    await advance(2799);
    expect(t.notices).toEqual([]);
    await advance(1);
    // The early words did not come in time: the fallback waits for that same recognition, without a limit.
    expect(t.notices[0][0]).toBe(REALTIME_FALLBACK_NOTICE);
    await advance(30_000);
    expect(t.streamAiChat).not.toHaveBeenCalled();
    answerAsr('我写得对吗');
    await turn;
    expect(t.transcribeAudio).toHaveBeenCalledTimes(1);
    // Words about the board without a description of it: the board is asked once more, and while it has
    // nothing to say the AI is told the description has not come yet.
    expect(t.board.analyze).toHaveBeenLastCalledWith(expect.anything(), '我写得对吗', 'voice');
    expect(t.streamAiChat.mock.calls[0][0].messages.at(-1)?.content).toBe(`我写得对吗\n\n${CHAT_BOARD_PENDING}`);
  });

  it('with early words in time goes on at once with them', async () => {
    const t = setup({ boardHasContent: true, asr: async () => '第一步是什么' });
    await t.voice.handleTalkResult(recording, 'audio/wav');
    expect(t.transcribeAudio).toHaveBeenCalledTimes(1);
    expect(t.dialogue()[0].content).toBe('第一步是什么');
    // Words that do not point at the board: the AI hears only that the board has content.
    expect(t.streamAiChat.mock.calls[0][0].messages.at(-1)?.content).toBe(`第一步是什么\n\n${CHAT_BOARD_HAS_CONTENT}`);
  });

  it.each<[string, () => Promise<string>]>([
    ['finds no words', async () => '  '],
    ['fails', async () => Promise.reject(new Error('语音识别服务暂时不可用：busy'))],
  ])('when recognition %s, gives up with one notice and leaves the dialogue alone', async (_name, asr) => {
    const t = setup({ asr });
    await t.voice.handleTalkResult(recording, 'audio/wav');
    expect(t.warn).toHaveBeenCalledWith('备用 AI 链路也失败：', expect.any(Error));
    expect(t.notices.at(-1)).toEqual([NO_VALID_REPLY_NOTICE, undefined]);
    expect(t.streamAiChat).not.toHaveBeenCalled();
    expect(t.dialogue()).toEqual([]);
    expect(t.statusTexts().at(-1)).toBe('');
    expect(t.page.setTurnInProgress).toHaveBeenLastCalledWith(false);
  });

  it('outside the class window only tells the pupil so', async () => {
    const t = setup({ inClass: false });
    await t.voice.handleTalkResult(recording, 'audio/wav');
    expect(t.page.showAlert).toHaveBeenCalledWith(NOT_IN_CLASS_MESSAGE, '当前不可互动');
    expect(t.transcribeAudio).not.toHaveBeenCalled();
    expect(t.page.addLessonHint).not.toHaveBeenCalled();
  });
});

describe('a slow or broken answer', () => {
  it('shows both slow notices at 4000 and 8000 ms while no text has arrived', async () => {
    const t = setup({
      stream: (_req, cb) => {
        // Activity without text: the connection lives, the answer is slow.
        const beat = setInterval(() => cb.onActivity?.(), 3000);
        cb.signal?.addEventListener('abort', () => clearInterval(beat));
        return hangingStream(cb);
      },
    });
    void t.voice.handleTalkResult(recording, 'audio/wav');
    await advance(3999);
    expect(t.dialogue()[1].content).toBe(ANSWER_PLACEHOLDER);
    await advance(1);
    expect(t.dialogue()[1].content).toBe(CHAT_SLOW_TEXT);
    expect(t.notices.at(-1)).toEqual([FIRST_SLOW_NOTICE, 4000]);
    await advance(4000);
    expect(t.dialogue()[1].content).toBe(VERY_SLOW_TEXT);
    expect(t.notices.at(-1)).toEqual([SECOND_SLOW_NOTICE, 5000]);
  });

  it('shows no slow notice once text has arrived', async () => {
    const t = setup({
      stream: (_req, cb) => {
        cb.onDelta?.('嗯，');
        return hangingStream(cb);
      },
    });
    void t.voice.handleTalkResult(recording, 'audio/wav');
    await advance(9000);
    expect(t.notices.map(([n]) => n)).toEqual([REALTIME_FALLBACK_NOTICE]);
    expect(t.dialogue()[1].content).toBe('嗯，');
  });

  it.each<[string, number, number, string]>([
    ['12 s without activity', 0, 12_000, IDLE_ABORT_TEXT],
    ['the 60 s cap despite activity', 5000, 60_000, CAP_ABORT_TEXT],
  ])('ends at %s and removes the placeholder', async (_name, beatMs, endsAt, text) => {
    const t = setup({
      stream: (_req, cb) => {
        if (beatMs) {
          const beat = setInterval(() => cb.onActivity?.(), beatMs);
          cb.signal?.addEventListener('abort', () => clearInterval(beat));
        }
        return hangingStream(cb);
      },
    });
    let settled = false;
    void t.voice.handleTalkResult(recording, 'audio/wav').then(() => (settled = true));
    await advance(endsAt - 1);
    expect(settled).toBe(false);
    await advance(1);
    expect(settled).toBe(true);
    expect(t.notices.at(-1)).toEqual([text, 2600]);
    expect(t.dialogue()).toEqual([{ role: 'user', content: '这道题怎么做？', t: 5000 }]);
    expect(t.page.transcriptEntries.current).toHaveLength(1);
    expect(t.queues[0].cancelled).toBe(true);
    expect(t.warn).toHaveBeenCalledWith('AI 流式回复失败：', expect.objectContaining({ name: 'AbortError' }));
    expect(t.page.answerController.current).toBeNull();
    expect(t.statusTexts().at(-1)).toBe('');
  });

  it('keeps a slow plain-chat answer that reports no activity for 20 s', async () => {
    const t = setup({
      stream: async (_req, cb) => {
        cb.onPlainChat?.();
        await new Promise((resolve) => setTimeout(resolve, 20_000));
        return { reply: '慢慢来。', fallback: true };
      },
    });
    await Promise.all([t.voice.handleTalkResult(recording, 'audio/wav'), advance(20_000)]);
    expect(t.dialogue()[1]).toEqual({ role: 'assistant', content: '慢慢来。', t: 5001 });
    expect(t.queues[0].finishedWith).toBe('慢慢来。');
  });

  it('still ends a plain chat at the 60 s cap', async () => {
    const t = setup({
      stream: (_req, cb) => {
        cb.onPlainChat?.();
        return hangingStream(cb);
      },
    });
    void t.voice.handleTalkResult(recording, 'audio/wav');
    await advance(59_999);
    expect(t.notices.at(-1)?.[0]).not.toBe(CAP_ABORT_TEXT);
    await advance(1);
    expect(t.notices.at(-1)).toEqual([CAP_ABORT_TEXT, 2600]);
  });

  it('keeps the text received before a break as a partial answer', async () => {
    const t = setup({
      stream: async (_req, cb) => {
        cb.onDelta?.('先看分母，');
        throw new Error('网络中断');
      },
    });
    await t.voice.handleTalkResult(recording, 'audio/wav');
    expect(t.dialogue()[1]).toEqual({ role: 'assistant', content: '先看分母，', t: 5001, partial: true });
    expect(t.notices.at(-1)).toEqual([KEPT_PARTIAL_NOTICE, 5000]);
    expect(t.queues[0].cancelled).toBe(true);
    expect(t.page.pendingAnswer.current).toBeNull();
  });

  it.each<[string, unknown, string]>([
    ['a failure text of its own', '请先登录学员账号后再使用 AI 互动。', '请先登录学员账号后再使用 AI 互动。'],
    ['an empty answer', null, NO_VALID_REPLY_NOTICE],
  ])('before any text shows %s', async (_name, failure, notice) => {
    const t = setup({
      stream: async () => {
        if (failure) throw failure;
        return { reply: '   ' };
      },
    });
    await t.voice.handleTalkResult(recording, 'audio/wav');
    expect(t.notices.at(-1)).toEqual([notice, 2600]);
    expect(t.dialogue()).toHaveLength(1);
  });

  it('ends quietly when the lesson ends during the answer, leaving the unfinished item', async () => {
    const t = setup({ stream: (_req, cb) => hangingStream(cb) });
    const turn = t.voice.handleTalkResult(recording, 'audio/wav');
    await advance(1000);
    t.voice.cancelCurrentAnswer(false);
    await turn;
    expect(t.notices.map(([n]) => n)).toEqual([REALTIME_FALLBACK_NOTICE]);
    expect(t.warn).toHaveBeenCalledTimes(1);
    expect(t.dialogue()[1].content).toBe(ANSWER_PLACEHOLDER);
    expect(t.queues[0].cancelled).toBe(true);
  });
});

describe('a realtime turn', () => {
  it('shows the words and the answer as they stream, plays the audio, and writes the turn when it ends', async () => {
    let midTurn: readonly DialogueItem[] = [];
    const t = setup({
      boardHasContent: true,
      asr: async () => '我写得对吗',
      context: { realtimeBoardContext: '白板状态：有内容' },
      realtime: async (_req, cb) => {
        cb.onActivity?.();
        cb.onUserTranscriptDelta?.('这是', false);
        cb.onUserTranscriptDelta?.('什么', false);
        cb.onTextDelta?.('你写的');
        cb.onAudioDelta?.('AAAA');
        cb.onAudioDelta?.('BBBB');
        cb.onTextDelta?.('是对的？');
        midTurn = t.dialogue();
        return { reply: ' 你写的是对的？ ', userText: '这是什么' };
      },
    });
    t.page.updateDialogueItems(() => [{ role: 'assistant', content: '你好', t: 1 }]);
    await t.voice.handleTalkResult(recording, 'audio/wav');

    const [req] = t.realtimeVoiceTurn.mock.calls[0];
    expect(req).toMatchObject({
      courseId: 'c-1',
      persona: '小澄',
      messages: [{ role: 'assistant', content: '你好' }],
      audioPcm16Base64: 'UENNMjRr',
      boardContext: '本轮学员语音预识别：我写得对吗。\n白板状态：有内容',
      deferredBoardBridgeText: '好，我们一起核对一下。',
      deferredBoardFailureText: '这次我还不能确认白板上的内容。请把关键部分写大一点，我们再试一次。',
    });
    expect(req.deferredBoardContext).toBeUndefined();
    // While streaming: the connection's words replaced the early ones, still partial; the answer so far.
    expect(midTurn.slice(1)).toEqual([
      { role: 'user', content: '这是什么', t: 5000, partial: true },
      { role: 'assistant', content: '你写的是对的？', t: 5001 },
    ]);
    expect(t.players[0].chunks).toEqual(['AAAA', 'BBBB']);
    expect(t.dialogue().slice(1)).toEqual([
      { role: 'user', content: '这是什么', t: 5000, partial: false },
      { role: 'assistant', content: '你写的是对的？', t: 5001 },
    ]);
    expect(t.page.transcriptEntries.current).toEqual([
      { t: 5000, text: '这是什么', speaker: 'student' },
      { t: 5001, text: '你写的是对的？', speaker: 'ai' },
    ]);
    expect(t.page.speakingMs.current).toBe(2000);
    expect(t.page.addLessonHint.mock.calls.map(([h]) => h)).toEqual(['speaking', 'ai_question']);
    expect(t.flush).toHaveBeenCalledTimes(2);
    expect(t.streamAiChat).not.toHaveBeenCalled();
    expect(t.notices).toEqual([]);
    expect(t.statusTexts()).toEqual(
      expect.arrayContaining(['正在结合板书', '正在组织回答', '正在播放语音', '正在准备语音']),
    );
    expect(t.statusTexts().at(-1)).toBe('');
    expect(t.page.setAiBusy).toHaveBeenLastCalledWith(false);
    // The audio goes on after the text is final; a press stops it at once.
    expect(t.page.aiSpeaking.current).toBe(true);
    expect(t.page.activePcmPlayer.current).toBe(t.players[0]);
    t.voice.handleTalkStart();
    expect(t.players[0].stopped).toBe(true);
    expect(t.page.aiSpeaking.current).toBe(false);
    expect(t.dialogue()).toHaveLength(3);
  });

  it('without words from the connection takes its own recognition within 1200 ms, else "语音互动"', async () => {
    const quick = setup({ realtime: async () => ({ reply: '好的。', userText: '' }) });
    await quick.voice.handleTalkResult(recording, 'audio/wav');
    // An empty board: the turn recognises the recording beside the connection.
    expect(quick.transcribeAudio).toHaveBeenCalledTimes(1);
    expect(quick.dialogue()[0]).toEqual({ role: 'user', content: '这道题怎么做？', t: 5000, partial: false });

    const slow = setup({
      asr: () => new Promise(() => {}),
      realtime: async () => ({ reply: '好的。', userText: '' }),
    });
    const turn = slow.voice.handleTalkResult(recording, 'audio/wav');
    await advance(1199);
    expect(slow.dialogue()[0].content).toBe('正在识别语音…');
    await advance(1);
    await turn;
    expect(slow.dialogue()[0]).toEqual({ role: 'user', content: '语音互动', t: 5000, partial: false });
  });

  it('hands a late board analysis to the connection when the words point at the board', async () => {
    let feedback!: (text: string) => void;
    const t = setup({
      boardHasContent: true,
      asr: async () => '',
      context: {
        boardContextPending: true,
        boardHasContent: true,
        boardFeedbackPromise: new Promise<string>((resolve) => (feedback = resolve)),
      },
      realtime: async (req) => ({ reply: `好。${await req.deferredBoardContext}`, userText: '看看' }),
    });
    const turn = t.voice.handleTalkResult(recording, 'audio/wav');
    await advance(3000);
    feedback('  写了 3+4=7 ');
    await turn;
    expect(t.realtimeVoiceTurn.mock.calls[0][0].deferredBoardContext).toBeDefined();
    expect(t.dialogue()[1].content).toMatch(/^好。白板观察：写了 3\+4=7。请根据学员接下来的语音/);
  });

  it.each<[string, string, () => Promise<string>, boolean]>([
    ['words that do not point at the board', '第一步是什么', async () => 'x', false],
    ['a blank feedback', '', async () => '  ', true],
    ['a failed analysis', '', () => Promise.reject(new Error('down')), true],
  ])('with %s there is no usable late context', async (_name, words, analysis, passed) => {
    const feedbackPromise = analysis();
    const t = setup({
      boardHasContent: true,
      asr: async () => words,
      context: { boardContextPending: true, boardHasContent: true, boardFeedbackPromise: feedbackPromise },
      realtime: async (req) => ({ reply: `好${(await req.deferredBoardContext) ?? ''}`, userText: '' }),
    });
    await t.voice.handleTalkResult(recording, 'audio/wav');
    expect(t.realtimeVoiceTurn.mock.calls[0][0].deferredBoardContext !== undefined).toBe(passed);
    expect(t.dialogue()[1].content).toBe('好');
  });

  it('12 s without activity ends the attempt with its text and the chain answers; both items go', async () => {
    const t = setup({ realtime: (_req, cb) => hangingStream(cb as ChatStreamCallbacks) });
    const turn = t.voice.handleTalkResult(recording, 'audio/wav');
    await advance(12_000);
    await turn;
    const realtimeFailure = t.warn.mock.calls.find(([w]) => w === 'Realtime 语音互动失败，回退旧链路：')![1] as Error;
    expect(realtimeFailure.message).toBe(IDLE_ABORT_TEXT);
    expect(t.players[0].stopped).toBe(true);
    expect(t.streamAiChat).toHaveBeenCalledTimes(1);
    expect(t.dialogue().map((i) => i.content)).toEqual(['这道题怎么做？', '好的。你先说说看？']);
  });

  it('an English answer that filters down to nothing falls back to the chain', async () => {
    const t = setup({ realtime: async () => ({ reply: '你好！', userText: 'hello' }) });
    const english = { ...course, subject: '英语' };
    t.page.course = () => english;
    await t.voice.handleTalkResult(recording, 'audio/wav');
    expect(t.notices[0]).toEqual([REALTIME_FALLBACK_NOTICE, 4000]);
    expect(t.realtimeVoiceTurn.mock.calls[0][0].deferredBoardBridgeText).toBe("Okay, let's check it together.");
    expect(t.streamAiChat).toHaveBeenCalledTimes(1);
  });

  // Scripts of a connection that the lesson's end interrupts at some point of the turn.
  const hangAfter =
    (steps: (cb: RealtimeVoiceCallbacks) => void): RealtimeScript =>
    (_req, cb) => {
      steps(cb);
      return hangingStream(cb as ChatStreamCallbacks);
    };
  it.each<[string, RealtimeScript, () => Promise<string>, number, string[]]>([
    [
      'before anything arrived',
      hangAfter(() => {}),
      async () => '这道题怎么做？',
      100,
      ['正在识别语音…', ANSWER_PLACEHOLDER],
    ],
    [
      'after the slow notice changed the placeholder',
      hangAfter((cb) => cb.onActivity?.()),
      async () => '这道题怎么做？',
      4500,
      ['正在识别语音…', REALTIME_SLOW_TEXT],
    ],
    [
      'while the answer streams',
      hangAfter((cb) => {
        cb.onUserTranscriptDelta?.('这是', false);
        cb.onTextDelta?.('你写的');
      }),
      async () => '这道题怎么做？',
      100,
      ['这是', '你写的'],
    ],
    [
      "while the pupil's words are awaited after the answer",
      async (_req, cb) => {
        cb.onTextDelta?.('你写的是对的。');
        return { reply: '你写的是对的。', userText: '' };
      },
      () => new Promise<string>(() => {}),
      600,
      ['正在识别语音…', '你写的是对的。'],
    ],
  ])(
    'the lesson ending %s ends the turn quietly and takes its unfinished items with it at once',
    async (_when, realtime, asr, at, shown) => {
      const t = setup({ realtime, asr });
      const turn = t.voice.handleTalkResult(recording, 'audio/wav');
      await advance(at);
      expect(t.dialogue().map((i) => i.content)).toEqual(shown);
      t.page.markDirty.mockClear();
      t.voice.cancelCurrentAnswer(false);
      // The end saves right after its cancel: the items must be gone by then, not once the request unwinds.
      expect(t.dialogue()).toEqual([]);
      expect(t.page.markDirty).toHaveBeenCalled();
      expect(t.page.pendingAnswer.current).toBeNull();
      await advance(2000);
      await turn;
      expect(t.dialogue()).toEqual([]);
      expect(t.page.transcriptEntries.current).toEqual([]);
      expect(t.notices.map(([n]) => n)).not.toContain(REALTIME_FALLBACK_NOTICE);
      expect(t.streamAiChat).not.toHaveBeenCalled();
      expect(t.warn).not.toHaveBeenCalled();
      expect(t.players[0].stopped).toBe(true);
    },
  );

  it("a turn cut by a newer one leaves nothing of it in the newer turn's history", async () => {
    const t = setup({ realtime: (_req, cb) => hangingStream(cb as ChatStreamCallbacks) });
    void t.voice.handleTalkResult(recording, 'audio/wav');
    await advance(100);
    t.realtimeVoiceTurn.mockImplementation(async () => ({ reply: '好的。', userText: '' }));
    await t.voice.runRealtimeTurn(new TalkAudio(recording, 'audio/wav'), noBoard, null, '');
    expect(t.realtimeVoiceTurn.mock.calls[1][0].messages).toEqual([]);
    expect(t.dialogue().map((i) => i.content)).toEqual(['这道题怎么做？', '好的。']);
  });

  it('an answer that arrives just before the 60 s cap is written although its words are still awaited', async () => {
    const t = setup({
      asr: () => new Promise<string>(() => {}),
      realtime: async (_req, cb) => {
        for (let waited = 0; waited < 59_500; waited += 5000) {
          cb.onActivity?.();
          await new Promise((resolve) => setTimeout(resolve, Math.min(5000, 59_500 - waited)));
        }
        cb.onTextDelta?.('你写的是对的。');
        return { reply: '你写的是对的。', userText: '' };
      },
    });
    const turn = t.voice.handleTalkResult(recording, 'audio/wav');
    await advance(59_500 + 1200);
    await turn;
    expect(t.dialogue()).toEqual([
      { role: 'user', content: '语音互动', t: 5000, partial: false },
      { role: 'assistant', content: '你写的是对的。', t: 5001 },
    ]);
    expect(t.page.transcriptEntries.current.map((e) => e.text)).toEqual(['语音互动', '你写的是对的。']);
    expect(t.notices.map(([n]) => n)).not.toContain(REALTIME_FALLBACK_NOTICE);
    expect(t.streamAiChat).not.toHaveBeenCalled();
    expect(t.players[0].stopped).toBe(false);
  });
});

describe('every path ends the turn', () => {
  it('a board step that breaks costs the board context, not the answer', async () => {
    const t = setup({
      boardHasContent: true,
      board: {
        prepareContext: () => Promise.reject(new Error('snapshot failed')),
      },
    });
    await t.voice.handleTalkResult(recording, 'audio/wav');
    expect(t.warn).toHaveBeenCalledWith('读取白板内容失败：', expect.any(Error));
    // The board had content: the AI still hears so, without a description.
    const [req] = t.streamAiChat.mock.calls[0];
    expect(req.messages.at(-1)?.content).toBe(`这道题怎么做？\n\n${CHAT_BOARD_PENDING}`);
    expect(t.page.setAiBusy).toHaveBeenLastCalledWith(false);
    expect(t.page.setTurnInProgress).toHaveBeenLastCalledWith(false);
  });

  it("a throw outside the answer's own handling still frees the talk button and the persona switcher", async () => {
    const t = setup();
    t.page.addLessonHint.mockImplementation(() => {
      throw new Error('hint list broken');
    });
    await t.voice.handleTalkResult(recording, 'audio/wav');
    expect(t.streamAiChat).not.toHaveBeenCalled();
    expect(t.page.setAiBusy).toHaveBeenLastCalledWith(false);
    expect(t.page.setTurnInProgress).toHaveBeenLastCalledWith(false);
    expect(t.statusTexts().at(-1)).toBe('');
    expect(t.notices).toEqual([[NO_VALID_REPLY_NOTICE, undefined]]);
    expect(t.page.studentTalking.current).toBe(false);
  });
});

describe('a turn whose answer is cancelled while it waits for the words', () => {
  // The lesson's end cancels the answer; leaving the page moves the answer number on and aborts the request.
  const endLesson = (t: ReturnType<typeof setup>) => t.voice.cancelCurrentAnswer(false);
  const leavePage = (t: ReturnType<typeof setup>) => {
    t.page.answerSeq.current += 1;
    t.page.answerController.current?.abort();
  };
  it.each([
    ['the lesson ends', 'an empty board', false, endLesson],
    ['the lesson ends', 'a board with content', true, endLesson],
    ['the page is left', 'an empty board', false, leavePage],
    ['the page is left', 'a board with content', true, leavePage],
  ])('%s during the recognition of %s: no chat, no items, no speech, no notice', async (_c, _b, content, cancel) => {
    let hear!: (text: string) => void;
    const t = setup({
      boardHasContent: content,
      // Slower than the early wait, so the fallback waits for it.
      asr: () => new Promise<string>((resolve) => (hear = resolve)),
    });
    const turn = t.voice.handleTalkResult(recording, 'audio/wav');
    await advance(3000);
    expect(t.statusTexts()).toContain('正在识别语音');
    cancel(t);
    hear('这道题怎么做？');
    await turn;

    expect(t.streamAiChat).not.toHaveBeenCalled();
    expect(t.queues).toHaveLength(0);
    expect(t.dialogue()).toEqual([]);
    expect(t.page.transcriptEntries.current).toEqual([]);
    expect(t.page.speakingMs.current).toBe(0);
    expect(t.notices.map(([n]) => n)).toEqual([REALTIME_FALLBACK_NOTICE]);
    expect(t.warn).toHaveBeenCalledTimes(1);
    // The talk button is free again for a lesson whose end did not go through.
    expect(t.page.setAiBusy).toHaveBeenLastCalledWith(false);
    expect(t.page.setTurnInProgress).toHaveBeenLastCalledWith(false);
  });

  const stalled = () => new Promise<string>(() => {});
  it.each<[string, string, Parameters<typeof setup>[0], (t: ReturnType<typeof setup>) => void]>([
    ['the lesson ends', 'its recognition', { asr: stalled }, endLesson],
    ['the page is left', 'its recognition', { asr: stalled }, leavePage],
    ['the lesson ends', 'the early recognition', { boardHasContent: true, asr: stalled }, endLesson],
    ['the page is left', 'the early recognition', { boardHasContent: true, asr: stalled }, leavePage],
    [
      'the lesson ends',
      'its board analysis',
      { boardHasContent: true, asr: async () => '你看看我写的', board: { analyze: vi.fn(stalled) } },
      endLesson,
    ],
    [
      'the page is left',
      'its board analysis',
      { boardHasContent: true, asr: async () => '你看看我写的', board: { analyze: vi.fn(stalled) } },
      leavePage,
    ],
  ])('%s while the fallback waits for %s that stalls: the turn ends at once', async (_c, _w, options, cancel) => {
    const t = setup(options);
    const turn = t.voice.handleTalkResult(recording, 'audio/wav');
    let ended = false;
    void turn.then(() => (ended = true));
    await advance(5000);
    expect(t.statusTexts()).toContain('正在识别语音');
    expect(ended).toBe(false);
    cancel(t);
    await advance(0);
    expect(ended).toBe(true);
    // Every recognition of the turn is stopped with it, not left to run on to its own limit.
    expect(t.transcribeAudio).toHaveBeenCalled();
    for (const call of t.transcribeAudio.mock.calls) expect((call as unknown[])[3]).toMatchObject({ aborted: true });
    expect(t.streamAiChat).not.toHaveBeenCalled();
    expect(t.page.setAiBusy).toHaveBeenLastCalledWith(false);
    expect(t.page.setTurnInProgress).toHaveBeenLastCalledWith(false);
    expect(t.statusTexts().at(-1)).toBe('');
    expect(t.notices.map(([n]) => n)).toEqual([REALTIME_FALLBACK_NOTICE]);
  });

  it.each([
    ['the lesson ends', endLesson],
    ['the page is left', leavePage],
  ])(
    '%s while the board context is prepared: the early recognition stops at once, the turn before the fallback',
    async (_c, cancel) => {
      const t = setup({ boardHasContent: true, asr: () => new Promise<string>(() => {}) });
      const turn = t.voice.handleTalkResult(recording, 'audio/wav');
      await advance(1000);
      cancel(t);
      expect((t.transcribeAudio.mock.calls[0] as unknown[])[3]).toMatchObject({ aborted: true });
      await advance(2000);
      await turn;
      expect(t.notices).toEqual([]);
      expect(t.streamAiChat).not.toHaveBeenCalled();
      expect(t.transcribeAudio).toHaveBeenCalledTimes(1);
    },
  );
});

describe('barge-in', () => {
  it('a press while the finished answer is spoken stops it; the answer stays', async () => {
    const t = setup();
    await t.voice.handleTalkResult(recording, 'audio/wav');
    t.stopSpeechAudio.mockClear();
    t.voice.handleTalkStart();
    expect(t.queues[0].cancelled).toBe(true);
    expect(t.stopSpeechAudio).toHaveBeenCalled();
    expect(t.page.aiSpeaking.current).toBe(false);
    expect(t.dialogue()[1].content).toBe('好的。你先说说看？');
    // A tap too short to count still stopped it, and no turn follows.
    t.voice.handleTalkCancel();
    expect(t.page.studentTalking.current).toBe(false);
  });

  it.each<[string, (page: VoiceTurnPage) => () => boolean]>([
    [
      'a player that went idle between chunks',
      (page) => {
        const player = { stop: vi.fn() };
        page.activePcmPlayer.current = player;
        page.aiSpeaking.current = false;
        return () => player.stop.mock.calls.length === 1 && page.activePcmPlayer.current === null;
      },
    ],
    [
      'a queue between two sentences',
      (page) => {
        const queue = new FakeQueue('小穗');
        page.activeSpeechQueue.current = queue;
        page.aiSpeaking.current = false;
        return () => queue.cancelled && page.activeSpeechQueue.current === null;
      },
    ],
  ])('a press stops %s, whose audio could resume', (_name, arrange) => {
    const t = setup();
    const stopped = arrange(t.page);
    t.voice.handleTalkStart();
    expect(stopped()).toBe(true);
    expect(t.stopSpeechAudio).toHaveBeenCalled();
  });

  it('a press with nothing running stops nothing', () => {
    const t = setup();
    t.voice.handleTalkStart();
    expect(t.stopSpeechAudio).not.toHaveBeenCalled();
    expect(t.page.answerSeq.current).toBe(0);
  });
});

// One voice turn of a lesson: from the talk button's recording, through the board and an early recognition,
// to the AI's answer, written into the lesson's dialogue and transcript and spoken sentence by sentence while
// it streams. Everything works on the classroom page's state, handed in as refs and setters, so the turn can
// run (and be tested) without React. All of it runs on the page's one thread: a turn's number and its abort
// controller tell a current turn from one that a newer turn, a cancel or the page leaving has overtaken, and
// every callback of an overtaken turn does nothing.
import type { CourseInfo } from '../../courses/types';
import { arrayBufferToBase64 } from '../../core/bridge';
import type { PcmPlayer, PcmPlayerOptions } from '../audio/pcm-player';
import {
  ANSWER_PLACEHOLDER,
  CHAT_SLOW_TEXT,
  REALTIME_SLOW_TEXT,
  RECOGNISING_PLACEHOLDER,
  VERY_SLOW_TEXT,
  answerActivityMark,
  chatHistory,
  turnItemTimes,
  type DialogueItem,
  type PendingAnswer,
  type TranscriptEntry,
} from '../dialogue';
import { failureMessage } from '../failure-text';
import {
  buildChatUserMessage,
  buildRealtimeBoardContext,
  deferredBoardTexts,
  realtimeBoardContextWithEarlyText,
} from '../prompts/board-context';
import { filterEnglishText } from '../prompts/english';
import { asksToRecheckBoard, pointsAtBoard, speakingEstimateMs } from '../prompts/pupil-words';
import type { RealtimeVoiceCallbacks, RealtimeVoiceRequest, RealtimeVoiceResult } from '../realtime/realtime-socket';
import type { SpeechQueue } from '../speech/speech-queue';
import type { ChatStreamCallbacks, StreamChatResult } from '../stream/types';
import { type TimerApi, awaitWithTimeout, untilAborted, windowTimers } from '../timing';
import type { AiChatRequest } from '../types';
import type { BoardTurnContext, BoardTurnSource } from './board-turn';

export const EARLY_RECOGNITION_WAIT_MS = 2800;
export const FIRST_SLOW_NOTICE_MS = 4000;
export const SECOND_SLOW_NOTICE_MS = 8000;
export const NO_ACTIVITY_MS = 12_000;
export const ANSWER_CAP_MS = 60_000;

export const NOT_IN_CLASS_TITLE = '当前不可互动';
export const NOT_IN_CLASS_MESSAGE = '课程尚未开始，或本节课已经结束。';
export const REALTIME_FALLBACK_NOTICE = 'AI 实时语音暂时不稳，正在用备用链路回答。';
export const NO_VALID_REPLY_NOTICE = 'AI 这次没拿到有效回复，请再问一次。';
export const NO_SPEECH_TEXT = '没有识别到有效语音，请再说一遍。';
export const EMPTY_ANSWER_TEXT = 'AI 暂未返回有效内容，请再说一遍';
export const CAP_ABORT_TEXT = 'AI 处理时间较长，连接已结束，请继续提问';
export const IDLE_ABORT_TEXT = 'AI 连接暂时中断，请继续提问';
export const KEPT_PARTIAL_NOTICE = 'AI 连接中断，已保留已收到的内容。可以继续提问。';
export const FIRST_SLOW_NOTICE = 'AI 正在组织回答，稍等一下。';
export const SECOND_SLOW_NOTICE = 'AI 响应有点慢，正在继续等待。';
export const TRANSCRIPT_WAIT_MS = 1200;
/** The pupil's words when neither the connection nor recognition caught any. */
export const NO_TRANSCRIPT_TEXT = '语音互动';

export const STATUS_WITH_BOARD = '正在结合板书';
export const STATUS_PLAYING = '正在播放语音';
export const STATUS_RECOGNISING = '正在识别语音';
export const STATUS_ANSWERING = '正在组织回答';
export const STATUS_PREPARING_SPEECH = '正在准备语音';

/** A page value a turn reads and writes between renders. */
export interface Ref<T> {
  current: T;
}

export type DialogueUpdater = (items: readonly DialogueItem[]) => readonly DialogueItem[];

/** The classroom page as a voice turn sees it; every reader gives the value of the moment. */
export interface VoiceTurnPage {
  signedIn(): boolean;
  course(): CourseInfo | null;
  inClass(): boolean;
  persona(): string;
  getElapsedMs(): number;
  /** The dialogue as turns read it: the newest list, not the last rendered one. */
  readDialogue(): readonly DialogueItem[];
  updateDialogueItems(updater: DialogueUpdater): void;
  transcriptEntries: Ref<TranscriptEntry[]>;
  speakingMs: Ref<number>;
  pendingAnswer: Ref<PendingAnswer | null>;
  answerSeq: Ref<number>;
  answerController: Ref<AbortController | null>;
  activeSpeechQueue: Ref<SpeechQueue | null>;
  /** The realtime answer's audio player. */
  activePcmPlayer: Ref<{ stop(): void } | null>;
  aiSpeaking: Ref<boolean>;
  studentTalking: Ref<boolean>;
  idleAnalysisTimer: Ref<unknown>;
  analyzedFingerprint: Ref<string>;
  setTurnInProgress(value: boolean): void;
  setAiBusy(value: boolean): void;
  setAiStatusText(text: string): void;
  addLessonHint(type: 'speaking' | 'ai_question' | 'ai_prompt'): void;
  markDirty(): void;
  flush(): Promise<void>;
  showAlert(message: string, title: string): Promise<void>;
  showClassNotice(text: string, ms?: number): void;
}

/** The cloud and the speech behind a turn. */
export interface VoiceTurnServices {
  /** `signal` stops the recognition where the form can stop it. */
  transcribeAudio(b64: string, mime: string, courseId: string, signal?: AbortSignal): Promise<string>;
  streamAiChat(req: AiChatRequest, callbacks: ChatStreamCallbacks): Promise<StreamChatResult>;
  createSpeechQueue(persona: string, courseId: string): SpeechQueue;
  realtimeVoiceTurn(request: RealtimeVoiceRequest, callbacks: RealtimeVoiceCallbacks): Promise<RealtimeVoiceResult>;
  /** The recording as 24 kHz mono PCM16 in Base64. */
  encodePcm16Base64(recording: Blob): Promise<string>;
  createPcmPlayer(options: PcmPlayerOptions): PcmPlayer;
  stopSpeechAudio(): void;
  board: BoardTurnSource;
  timers?: TimerApi;
  warn?: (...args: unknown[]) => void;
}

type AbortKind = 'idle' | 'cap' | null;

/** The waiting clock of one answer: the two slow notices, the no-activity limit and the cap. */
interface TurnClock {
  restartIdle(): void;
  /** Stops the no-activity limit alone, for a wait that counts as activity; the notices and the cap go on. */
  pauseIdle(): void;
  stop(): void;
  /** Which of the clock's own limits aborted the turn, if one did. */
  abortKind(): AbortKind;
}

/** The recording of one press, read into Base64 once and shared by every recognition of the turn. */
export class TalkAudio {
  private b64: Promise<string> | null = null;
  constructor(
    readonly blob: Blob,
    readonly mime: string,
  ) {}

  base64(): Promise<string> {
    this.b64 ??= this.blob.arrayBuffer().then(arrayBufferToBase64);
    return this.b64;
  }
}

export class VoiceTurn {
  private readonly timers: TimerApi;
  private readonly warn: (...args: unknown[]) => void;

  constructor(
    private readonly page: VoiceTurnPage,
    private readonly services: VoiceTurnServices,
  ) {
    this.timers = services.timers ?? windowTimers;
    this.warn = services.warn ?? ((...args) => console.warn(...args));
  }

  /** The talk button's recording has started. A press while an answer is still audible stops that answer. */
  handleTalkStart = (): void => {
    const page = this.page;
    page.studentTalking.current = true;
    this.clearIdleAnalysis();
    if (this.answerStillRunning()) this.cancelCurrentAnswer(true);
  };

  /** The recording was too short, too small or could not be converted. */
  handleTalkCancel = (): void => {
    this.page.studentTalking.current = false;
  };

  /** Runs the whole turn; settles when the answer's text is final or the turn has given up. */
  handleTalkResult = async (blob: Blob, mime: string): Promise<void> => {
    const page = this.page;
    const course = page.course();
    if (!page.signedIn() || !course || !page.inClass()) {
      await page.showAlert(NOT_IN_CLASS_MESSAGE, NOT_IN_CLASS_TITLE);
      page.studentTalking.current = false;
      return;
    }
    const audio = new TalkAudio(blob, mime);
    // The turn belongs to the answer of this moment: once that is cancelled (the lesson ends, a barge-in) or
    // the page is left, every step still to come is dropped, so nothing of it lands in a lesson that is being
    // submitted or speaks after the pupil has gone.
    const alive = this.aliveWhile(page.answerSeq.current);
    try {
      page.studentTalking.current = true;
      this.clearIdleAnalysis();
      page.setAiBusy(true);
      page.setTurnInProgress(true);
      page.addLessonHint('speaking');

      const { context, recognition, earlyText } = await this.readBoard(audio, course.course_id);
      if (!alive()) {
        this.dropTurn();
        return;
      }
      try {
        await this.runRealtimeTurn(audio, context, recognition, earlyText);
      } catch (realtimeFailure) {
        // A realtime attempt that was cancelled or overtaken ends quietly; one that fails still owns the answer
        // number it took, so the fallback lives exactly as long as that answer.
        const fallbackAlive = this.aliveWhile(page.answerSeq.current);
        this.warn('Realtime 语音互动失败，回退旧链路：', realtimeFailure);
        page.showClassNotice(REALTIME_FALLBACK_NOTICE, 4000);
        try {
          await this.runFallbackTurn(audio, context, recognition, earlyText, fallbackAlive);
        } catch (fallbackFailure) {
          if (!fallbackAlive()) {
            this.dropTurn();
            return;
          }
          this.warn('备用 AI 链路也失败：', fallbackFailure);
          this.endBusy();
          page.showClassNotice(NO_VALID_REPLY_NOTICE);
        }
      }
    } catch (unexpected) {
      // A step outside the answer's own failure handling broke. The turn still ends here: otherwise the talk
      // button would stay busy and the persona switcher disabled for the rest of the lesson.
      this.warn('语音互动意外中断：', unexpected);
      this.endBusy();
      page.showClassNotice(NO_VALID_REPLY_NOTICE);
    } finally {
      page.studentTalking.current = false;
    }
  };

  /**
   * The board's part of a turn: the page's snapshot, its analysis when the page changed, the early recognition
   * whose words decide how long to wait for it, and the board context. A board step that breaks costs the turn
   * its board context, never its answer.
   */
  private async readBoard(
    audio: TalkAudio,
    courseId: string,
  ): Promise<{ context: BoardTurnContext; recognition: Promise<string> | null; earlyText: string }> {
    const page = this.page;
    const board = this.services.board;
    let hasContent = false;
    let recognition: Promise<string> | null = null;
    let earlyText = '';
    try {
      const input = board.buildInput();
      hasContent = Boolean(input?.boardHasContent);
      let analysis: Promise<string> | undefined;
      if (input && hasContent && input.fingerprint !== page.analyzedFingerprint.current) {
        analysis = board.analyze(input, '', 'voice');
      }
      // Only a board with content is worth waiting for words: they decide how long to wait for its analysis.
      if (hasContent) {
        recognition = this.recognise(audio, courseId);
        earlyText = (await awaitWithTimeout(recognition, EARLY_RECOGNITION_WAIT_MS, this.timers)) ?? '';
      }
      const correction = hasContent && asksToRecheckBoard(earlyText);
      if (correction) analysis = board.analyze(input, earlyText, 'voice', true);
      const pointing = hasContent && (earlyText.trim() === '' || pointsAtBoard(earlyText));
      const context = await board.prepareContext(earlyText, pointing, input, analysis, correction);
      return { context, recognition, earlyText };
    } catch (err) {
      this.warn('读取白板内容失败：', err);
      const context: BoardTurnContext = {
        boardFeedback: '',
        boardContextPending: false,
        boardHasContent: hasContent,
        realtimeBoardContext: buildRealtimeBoardContext('', false, hasContent),
      };
      return { context, recognition, earlyText };
    }
  }

  /**
   * The speech-to-speech turn over the realtime connection: the recording as 24 kHz PCM, the conversation so
   * far and the board context go out; the pupil's words, the answer's text and its voice stream back and show
   * and play as they arrive. When the board analysis is still running, its result joins the same connection
   * later. Settles when done or overtaken; rejects with a message meant for the pupil, and the caller then
   * takes the fallback chain.
   */
  runRealtimeTurn = async (
    audio: TalkAudio,
    context: BoardTurnContext,
    recognition: Promise<string> | null,
    earlyText: string,
  ): Promise<void> => {
    const page = this.page;
    const course = page.course();
    if (!this.canAnswer() || !course) {
      this.endBusy();
      return;
    }
    const { seq, controller, isCurrent, questionT, answerT, history } = this.beginAnswer();
    const early = earlyText.trim();

    page.pendingAnswer.current = { seq, t: answerT, finalized: false };
    page.updateDialogueItems((items) => [
      ...items,
      { role: 'user', content: early !== '' ? early : RECOGNISING_PLACEHOLDER, t: questionT, partial: true },
      { role: 'assistant', content: ANSWER_PLACEHOLDER, t: answerT },
    ]);
    this.saveDraft('AI 互动开始同步课堂草稿失败：');

    // Until its answer is written, the turn's two items are placeholders or fragments, never an answer. They
    // leave the dialogue the moment the turn is stopped, not when its request has unwound: the end of a lesson
    // cancels and then saves at once, and the next turn reads its history right after cancelling this one.
    let written = false;
    const dropItems = () => {
      if (written) return;
      written = true;
      page.updateDialogueItems((items) =>
        items.filter(
          (item) =>
            !((item.role === 'user' && item.t === questionT) || (item.role === 'assistant' && item.t === answerT)),
        ),
      );
      page.markDirty();
      if (page.pendingAnswer.current?.seq === seq) page.pendingAnswer.current = null;
    };
    controller.signal.addEventListener('abort', dropItems, { once: true });

    let textArrived = false;
    const clock = this.turnClock(isCurrent, controller, () => !textArrived, answerT, REALTIME_SLOW_TEXT);
    // Used only when the connection brings no transcript of the pupil's words.
    const turnRecognition = recognition ?? this.recognise(audio, course.course_id);

    let player: PcmPlayer | null = null;
    let streamed = '';
    let transcript = early;
    let transcriptSeen = false;
    try {
      let result: RealtimeVoiceResult;
      try {
        page.setAiStatusText(STATUS_WITH_BOARD);
        const pcm = await this.services.encodePcm16Base64(audio.blob);
        if (!isCurrent()) return;

        const created: PcmPlayer = this.services.createPcmPlayer({
          onStart: () => {
            if (!isCurrent()) return;
            page.aiSpeaking.current = true;
            page.setAiStatusText(STATUS_PLAYING);
          },
          onIdle: () => {
            if (page.activePcmPlayer.current === created) page.aiSpeaking.current = false;
          },
        });
        player = created;
        page.activePcmPlayer.current = created;
        page.setAiStatusText(STATUS_ANSWERING);

        const sentences = deferredBoardTexts(course.subject);
        result = await this.services.realtimeVoiceTurn(
          {
            courseId: course.course_id,
            persona: page.persona(),
            messages: history,
            audioPcm16Base64: pcm,
            boardContext: realtimeBoardContextWithEarlyText(early, context.realtimeBoardContext),
            deferredBoardContext: this.deferredBoardContext(context, early, isCurrent),
            deferredBoardBridgeText: sentences.bridge,
            deferredBoardFailureText: sentences.failure,
          },
          {
            signal: controller.signal,
            onActivity: () => {
              if (isCurrent()) clock.restartIdle();
            },
            onUserTranscriptDelta: (text, final) => {
              if (!isCurrent() || text === '') return;
              // The connection's own words replace what the early recognition heard.
              if (final) transcript = text;
              else transcript = (transcriptSeen ? transcript : '') + text;
              transcriptSeen = true;
              const shown = transcript;
              page.updateDialogueItems((items) =>
                items.map((item) =>
                  item.role === 'user' && item.t === questionT ? { ...item, content: shown, partial: !final } : item,
                ),
              );
            },
            onTextDelta: (text) => {
              if (!isCurrent() || text === '') return;
              const piece = filterEnglishText(text, course.subject);
              if (piece.trim() === '') return;
              textArrived = true;
              streamed += piece;
              this.setAssistantText(answerT, streamed);
              page.setAiStatusText(STATUS_PREPARING_SPEECH);
            },
            onAudioDelta: (chunk) => {
              if (isCurrent()) created.pushBase64(chunk);
            },
          },
        );
      } catch (failure) {
        // Overtaken by a newer turn, a cancel or the page leaving: nothing more to say.
        if (!isCurrent() && clock.abortKind() === null) return;
        throw failure;
      }
      if (!isCurrent()) return;
      // The answer is in and already playing: neither the cap nor silence may throw it away while the
      // pupil's words are still awaited, a wait that has its own bound.
      clock.stop();

      let pupilText = transcript.trim();
      if (pupilText === '')
        pupilText = ((await awaitWithTimeout(turnRecognition, TRANSCRIPT_WAIT_MS, this.timers)) ?? '').trim();
      if (!isCurrent()) return;
      if (pupilText === '') pupilText = NO_TRANSCRIPT_TEXT;
      const answer = filterEnglishText(result.reply?.trim() ? result.reply : streamed, course.subject).trim();
      if (answer === '') throw new Error(EMPTY_ANSWER_TEXT);

      if (page.pendingAnswer.current?.seq === seq) page.pendingAnswer.current.finalized = true;
      written = true;
      page.updateDialogueItems((items) =>
        items.map((item) => {
          if (item.role === 'user' && item.t === questionT) return { ...item, content: pupilText, partial: false };
          if (item.role === 'assistant' && item.t === answerT) return { ...item, content: answer };
          return item;
        }),
      );
      page.transcriptEntries.current.push(
        { t: questionT, text: pupilText, speaker: 'student' },
        { t: answerT, text: answer, speaker: 'ai' },
      );
      page.speakingMs.current += speakingEstimateMs(pupilText);
      this.saveDraft('AI 互动完成同步课堂草稿失败：');
      page.addLessonHint(answerActivityMark(answer));
      page.setTurnInProgress(false);
      page.setAiBusy(false);
      page.setAiStatusText('');
      // The player goes on with the audio it has received.
    } catch (failure) {
      const stopped = player as PcmPlayer | null;
      stopped?.stop();
      if (stopped && page.activePcmPlayer.current === stopped) page.activePcmPlayer.current = null;
      dropItems();
      const kind = clock.abortKind();
      if (kind === null && !isCurrent()) return;
      if (kind === 'cap') throw new Error(CAP_ABORT_TEXT);
      if (kind === 'idle') throw new Error(IDLE_ABORT_TEXT);
      throw failure instanceof Error ? failure : new Error(failureMessage(failure));
    } finally {
      controller.signal.removeEventListener('abort', dropItems);
      clock.stop();
      this.settleTurn(seq);
    }
  };

  private turnClock(
    isCurrent: () => boolean,
    controller: AbortController,
    noTextYet: () => boolean,
    answerT: number,
    firstSlowText: string,
  ): TurnClock {
    const page = this.page;
    let kind: AbortKind = null;
    let idleTimer: unknown = null;
    const abortBy = (k: Exclude<AbortKind, null>) => {
      if (!isCurrent()) return;
      kind = k;
      controller.abort();
    };
    const stillWaiting = () => isCurrent() && noTextYet();
    const fixed = [
      this.timers.setTimeout(() => {
        if (!stillWaiting()) return;
        this.setAssistantText(answerT, firstSlowText);
        page.showClassNotice(FIRST_SLOW_NOTICE, 4000);
      }, FIRST_SLOW_NOTICE_MS),
      this.timers.setTimeout(() => {
        if (!stillWaiting()) return;
        this.setAssistantText(answerT, VERY_SLOW_TEXT);
        page.showClassNotice(SECOND_SLOW_NOTICE, 5000);
      }, SECOND_SLOW_NOTICE_MS),
      this.timers.setTimeout(() => abortBy('cap'), ANSWER_CAP_MS),
    ];
    const stopIdle = () => {
      if (idleTimer !== null) this.timers.clearTimeout(idleTimer);
      idleTimer = null;
    };
    const clock: TurnClock = {
      restartIdle: () => {
        stopIdle();
        idleTimer = this.timers.setTimeout(() => abortBy('idle'), NO_ACTIVITY_MS);
      },
      pauseIdle: stopIdle,
      stop: () => {
        stopIdle();
        fixed.forEach((handle) => this.timers.clearTimeout(handle));
      },
      abortKind: () => kind,
    };
    clock.restartIdle();
    return clock;
  }

  /**
   * The late board context: only when the analysis for this turn still runs and the pupil's words (if any)
   * point at the board. Yields an empty text when the turn is over, the feedback is blank or it failed.
   */
  private deferredBoardContext(
    context: BoardTurnContext,
    earlyText: string,
    isCurrent: () => boolean,
  ): Promise<string> | undefined {
    const pending = context.boardFeedbackPromise;
    if (!context.boardContextPending || !pending) return undefined;
    if (earlyText !== '' && !pointsAtBoard(earlyText)) return undefined;
    return pending.then(
      (feedback) => {
        if (!isCurrent() || typeof feedback !== 'string' || feedback.trim() === '') return '';
        this.page.setAiStatusText(STATUS_WITH_BOARD);
        return buildRealtimeBoardContext(feedback.trim(), false, true);
      },
      () => '',
    );
  }

  /**
   * Recognition, then the text chat. Rejects only when recognition fails or finds no speech. `alive` tells
   * whether the turn still belongs to the page's current answer; after each wait a turn that no longer does
   * ends quietly, before it counts speech, analyses the board or starts a chat.
   */
  runFallbackTurn = async (
    audio: TalkAudio,
    context: BoardTurnContext,
    recognition: Promise<string> | null,
    earlyText: string,
    alive: () => boolean = () => true,
  ): Promise<void> => {
    const page = this.page;
    const course = page.course();
    if (!course) {
      this.endBusy();
      return;
    }
    page.setAiStatusText(STATUS_RECOGNISING);
    // What the fallback waits for runs as long as the services allow; the lesson's end and the page being left
    // stop the waiting at once, through the same controller that stops an answer.
    const waits = new AbortController();
    page.answerController.current = waits;
    const until = <T>(promise: Promise<T>) => untilAborted(promise, waits.signal);
    let text = earlyText.trim() !== '' ? earlyText : '';
    let feedback = context.boardFeedback;
    let pending = context.boardContextPending;
    try {
      if (text.trim() === '' && recognition) text = (await until(recognition)) ?? '';
      if (!alive()) return this.dropTurn();
      if (text.trim() === '') {
        const b64 = await audio.base64();
        if (!alive()) return this.dropTurn();
        text = (await until(this.services.transcribeAudio(b64, audio.mime, course.course_id, waits.signal))) ?? '';
        if (!alive()) return this.dropTurn();
      }
      text = text.trim();
      if (text === '') throw new Error(NO_SPEECH_TEXT);
      page.speakingMs.current += speakingEstimateMs(text);

      if (context.boardHasContent && pointsAtBoard(text) && feedback === '') {
        const board = this.services.board;
        feedback = await until(board.analyze(board.buildInput(text), text, 'voice'));
        if (!alive()) return this.dropTurn();
        pending = feedback === '';
      }
    } finally {
      if (page.answerController.current === waits) page.answerController.current = null;
    }
    await this.runTextChatTurn(text, feedback, pending, context.boardHasContent);
  };

  /**
   * Takes the next answer number for a new answer, cancelling the one before it (whose unfinished words still
   * count in the history), with its own abort controller and the times of its two dialogue items.
   */
  private beginAnswer() {
    const page = this.page;
    const previous = page.pendingAnswer.current;
    this.cancelCurrentAnswer(true);
    const seq = ++page.answerSeq.current;
    const controller = new AbortController();
    page.answerController.current = controller;
    const isCurrent = () => page.answerSeq.current === seq && !controller.signal.aborted;
    const { questionT, answerT } = turnItemTimes(page.getElapsedMs(), page.getElapsedMs());
    const history = chatHistory(page.readDialogue(), previous);
    return { seq, controller, isCurrent, questionT, answerT, history };
  }

  /** The streamed text chat of one question, spoken while it arrives. Never rejects. */
  runTextChatTurn = async (text: string, boardFeedback = '', pending = false, hasContent = false): Promise<void> => {
    const page = this.page;
    const course = page.course();
    if (!this.canAnswer() || !course) {
      this.endBusy();
      return;
    }
    const { seq, controller, isCurrent, questionT, answerT, history } = this.beginAnswer();

    const queue = this.services.createSpeechQueue(page.persona(), course.course_id);
    page.activeSpeechQueue.current = queue;
    page.pendingAnswer.current = { seq, t: answerT, finalized: false };
    page.updateDialogueItems((items) => [
      ...items,
      { role: 'user', content: text, t: questionT },
      { role: 'assistant', content: ANSWER_PLACEHOLDER, t: answerT },
    ]);
    page.transcriptEntries.current.push({ t: questionT, text, speaker: 'student' });
    this.saveDraft('AI 互动开始同步课堂草稿失败：');

    let streamed = '';
    let textArrived = false;
    const clock = this.turnClock(isCurrent, controller, () => !textArrived, answerT, CHAT_SLOW_TEXT);

    page.setAiStatusText(STATUS_ANSWERING);
    const request: AiChatRequest = {
      messages: [
        ...history,
        { role: 'user', content: buildChatUserMessage(text, boardFeedback, course.subject, pending, hasContent) },
      ],
      persona: page.persona(),
      difficulty: course.difficulty,
      subject: course.subject,
      knowledge_points: course.knowledge_points,
      course_goal: course.course_goal,
      course_id: course.course_id,
    };
    try {
      let result: StreamChatResult;
      try {
        result = await this.services.streamAiChat(request, {
          signal: controller.signal,
          onActivity: () => {
            if (isCurrent()) clock.restartIdle();
          },
          // The plain chat reports nothing until its whole answer is in: its wait is activity, and only the
          // cap bounds it. Counting silence through it would throw away a slow but correct answer.
          onPlainChat: () => {
            if (isCurrent()) clock.pauseIdle();
          },
          onDelta: (delta) => {
            if (!isCurrent() || delta === '') return;
            textArrived = true;
            streamed += delta;
            this.setAssistantText(answerT, streamed);
            queue.push(delta);
            if (streamed.trim() !== '') {
              page.aiSpeaking.current = true;
              page.setAiStatusText(STATUS_PREPARING_SPEECH);
            }
          },
        });
      } catch (failure) {
        this.textChatFailed(failure, { seq, answerT, queue, streamed, abortKind: clock.abortKind(), isCurrent });
        return;
      }
      if (!isCurrent()) {
        if (page.activeSpeechQueue.current === queue) {
          queue.cancel();
          page.activeSpeechQueue.current = null;
        }
        return;
      }
      const answer = (result.reply?.trim() ? result.reply : streamed).trim();
      if (answer === '') {
        this.textChatFailed(new Error(EMPTY_ANSWER_TEXT), {
          seq,
          answerT,
          queue,
          streamed,
          abortKind: clock.abortKind(),
          isCurrent,
        });
        return;
      }
      const spoken = streamed.trim();
      const rest = spoken !== '' && answer.startsWith(spoken) ? answer.slice(spoken.length) : answer;

      if (page.pendingAnswer.current?.seq === seq) page.pendingAnswer.current.finalized = true;
      this.setAssistantText(answerT, answer);
      page.transcriptEntries.current.push({ t: answerT, text: answer, speaker: 'ai' });
      this.saveDraft('AI 互动完成同步课堂草稿失败：');
      page.addLessonHint(answerActivityMark(answer));
      page.setTurnInProgress(false);
      page.setAiBusy(false);
      page.setAiStatusText('');
      page.aiSpeaking.current = true;
      void queue.finish(rest).then(() => {
        if (page.activeSpeechQueue.current !== queue) return;
        page.activeSpeechQueue.current = null;
        page.aiSpeaking.current = false;
      });
    } finally {
      clock.stop();
      this.settleTurn(seq);
    }
  };

  /** Replaces the words of the assistant item with that time, keeping its other fields. */
  setAssistantText = (t: number, content: string): void => {
    this.page.updateDialogueItems((items) =>
      items.map((item) => (item.role === 'assistant' && item.t === t ? { ...item, content } : item)),
    );
  };

  /** Stops whatever answer is running; with `dropUnfinished` its unfinished item leaves the dialogue. */
  cancelCurrentAnswer = (dropUnfinished = false): void => {
    const page = this.page;
    page.answerSeq.current += 1;
    page.answerController.current?.abort();
    page.answerController.current = null;
    page.activeSpeechQueue.current?.cancel();
    page.activeSpeechQueue.current = null;
    page.activePcmPlayer.current?.stop();
    page.activePcmPlayer.current = null;
    this.services.stopSpeechAudio();
    page.aiSpeaking.current = false;
    const pending = page.pendingAnswer.current;
    if (dropUnfinished && pending && !pending.finalized) {
      this.removeAssistantItem(pending.t);
      page.markDirty();
    }
    page.pendingAnswer.current = null;
    page.setAiStatusText('');
  };

  /**
   * Whether a press must stop an answer: its request runs, or something of it can still sound. A player or a
   * queue counts as long as it is held, not only while it plays: an answer's audio may pause between
   * sentences or chunks and resume afterwards, and such a gap must not let the answer slip past a barge-in.
   */
  private answerStillRunning(): boolean {
    const page = this.page;
    return (
      page.answerController.current !== null ||
      page.activeSpeechQueue.current !== null ||
      page.activePcmPlayer.current !== null ||
      page.aiSpeaking.current
    );
  }

  /**
   * A turn started at answer number `seq` stays alive until the answer moves on: `cancelCurrentAnswer`, a
   * newer turn and the page being left all advance the number.
   */
  private aliveWhile(seq: number): () => boolean {
    return () => this.page.answerSeq.current === seq;
  }

  /**
   * A dropped turn frees the talk button: the end of a lesson that fails to submit leaves the pupil in the
   * lesson, and the button must take the next question then.
   */
  private dropTurn(): void {
    this.endBusy();
  }

  private canAnswer(): boolean {
    return this.page.signedIn() && this.page.course() !== null && this.page.inClass();
  }

  private endBusy(): void {
    this.page.setTurnInProgress(false);
    this.page.setAiBusy(false);
    this.page.setAiStatusText('');
  }

  private clearIdleAnalysis(): void {
    const timer = this.page.idleAnalysisTimer;
    if (timer.current !== null && timer.current !== undefined) this.timers.clearTimeout(timer.current);
    timer.current = null;
  }

  /** A recognition of the recording whose failure reads as no words. */
  private recognise(audio: TalkAudio, courseId: string): Promise<string> {
    return audio
      .base64()
      .then((b64) => this.services.transcribeAudio(b64, audio.mime, courseId))
      .then((text) => text ?? '')
      .catch(() => '');
  }

  private saveDraft(warning: string): void {
    this.page.markDirty();
    this.page.flush().catch((err: unknown) => this.warn(warning, err));
  }

  private removeAssistantItem(t: number): void {
    this.page.updateDialogueItems((items) => items.filter((item) => !(item.role === 'assistant' && item.t === t)));
  }

  private textChatFailed(
    failure: unknown,
    turn: {
      seq: number;
      answerT: number;
      queue: SpeechQueue;
      streamed: string;
      abortKind: AbortKind;
      isCurrent: () => boolean;
    },
  ): void {
    const page = this.page;
    // A turn that a newer turn, a cancel or the page leaving has overtaken ends without a word.
    if (!turn.isCurrent() && turn.abortKind === null) return;
    turn.queue.cancel();
    if (page.activeSpeechQueue.current === turn.queue) page.activeSpeechQueue.current = null;
    page.aiSpeaking.current = false;
    page.answerController.current = null;
    if (page.pendingAnswer.current?.seq === turn.seq) page.pendingAnswer.current = null;
    const kept = turn.streamed.trim();
    if (kept !== '') {
      page.updateDialogueItems((items) =>
        items.map((item) =>
          item.role === 'assistant' && item.t === turn.answerT ? { ...item, content: kept, partial: true } : item,
        ),
      );
      page.markDirty();
      page.showClassNotice(KEPT_PARTIAL_NOTICE, 5000);
    } else {
      this.removeAssistantItem(turn.answerT);
      page.markDirty();
      const reason =
        turn.abortKind === 'cap'
          ? CAP_ABORT_TEXT
          : turn.abortKind === 'idle'
            ? IDLE_ABORT_TEXT
            : failureMessage(failure);
      page.showClassNotice(reason.includes('有效内容') ? NO_VALID_REPLY_NOTICE : reason, 2600);
    }
    this.warn('AI 流式回复失败：', failure);
  }

  /** The end of every text-chat turn: a turn still current leaves the page idle. */
  private settleTurn(seq: number): void {
    const page = this.page;
    if (page.answerSeq.current !== seq) return;
    page.answerController.current = null;
    const pending = page.pendingAnswer.current;
    if (pending && pending.seq === seq && pending.finalized) page.pendingAnswer.current = null;
    page.setTurnInProgress(false);
    page.setAiBusy(false);
    page.setAiStatusText('');
  }
}

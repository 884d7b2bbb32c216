// What both roads to an answer share: the classroom page's state as a turn sees it, the cloud and the speech
// behind it, the recording of one press, and the steps every answer takes on the page (taking its number,
// stopping the one before it, writing its items, saving, ending busy). The realtime answer and the chain's
// answer each live in a file of their own and work through this kit.
import type { CourseInfo } from '../../courses/types';
import { arrayBufferToBase64 } from '../../core/bridge';
import type { PcmPlayer, PcmPlayerOptions } from '../audio/pcm-player';
import { chatHistory, turnItemTimes, type DialogueItem, type PendingAnswer, type TranscriptEntry } from '../dialogue';
import type { RealtimeVoiceCallbacks, RealtimeVoiceRequest, RealtimeVoiceResult } from '../realtime/realtime-socket';
import type { SpeechQueue } from '../speech/speech-queue';
import type { ChatStreamCallbacks, StreamChatResult } from '../stream/types';
import { type TimerApi, windowTimers } from '../timing';
import type { AiChatRequest } from '../types';
import type { BoardTurnSource } from './board-turn';
import { type TurnClock, startTurnClock } from './turn-clock';

export const NO_VALID_REPLY_NOTICE = 'AI 这次没拿到有效回复，请再问一次。';
export const EMPTY_ANSWER_TEXT = 'AI 暂未返回有效内容，请再说一遍';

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

/** One answer as it begins: its number, what stops it, and the times of its two items. */
export interface AnswerStart {
  seq: number;
  controller: AbortController;
  isCurrent: () => boolean;
  questionT: number;
  answerT: number;
  history: ReturnType<typeof chatHistory>;
}

export class AnswerKit {
  readonly timers: TimerApi;
  readonly warn: (...args: unknown[]) => void;

  constructor(
    readonly page: VoiceTurnPage,
    readonly services: VoiceTurnServices,
  ) {
    this.timers = services.timers ?? windowTimers;
    this.warn = services.warn ?? ((...args) => console.warn(...args));
  }

  /**
   * Takes the next answer number for a new answer, cancelling the one before it (whose unfinished words still
   * count in the history), with its own abort controller and the times of its two dialogue items.
   */
  beginAnswer(): AnswerStart {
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

  /** The waiting clock of an answer whose placeholder is the assistant item at `answerT`. */
  startClock(answer: AnswerStart, noTextYet: () => boolean, firstSlowText: string): TurnClock {
    return startTurnClock({
      timers: this.timers,
      isCurrent: answer.isCurrent,
      controller: answer.controller,
      noTextYet,
      firstSlowText,
      showSlow: (text, notice, ms) => {
        this.setAssistantText(answer.answerT, text);
        this.page.showClassNotice(notice, ms);
      },
    });
  }

  /** Stops whatever answer is running; with `dropUnfinished` its unfinished item leaves the dialogue. */
  cancelCurrentAnswer(dropUnfinished = false): void {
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
  }

  /** Replaces the words of the assistant item with that time, keeping its other fields. */
  setAssistantText(t: number, content: string): void {
    this.page.updateDialogueItems((items) =>
      items.map((item) => (item.role === 'assistant' && item.t === t ? { ...item, content } : item)),
    );
  }

  removeAssistantItem(t: number): void {
    this.page.updateDialogueItems((items) => items.filter((item) => !(item.role === 'assistant' && item.t === t)));
  }

  canAnswer(): boolean {
    return this.page.signedIn() && this.page.course() !== null && this.page.inClass();
  }

  endBusy(): void {
    this.page.setTurnInProgress(false);
    this.page.setAiBusy(false);
    this.page.setAiStatusText('');
  }

  /**
   * A dropped turn frees the talk button: the end of a lesson that fails to submit leaves the pupil in the
   * lesson, and the button must take the next question then.
   */
  dropTurn(): void {
    this.endBusy();
  }

  /** The end of every answer: one still current leaves the page idle. */
  settleTurn(seq: number): void {
    const page = this.page;
    if (page.answerSeq.current !== seq) return;
    page.answerController.current = null;
    const pending = page.pendingAnswer.current;
    if (pending && pending.seq === seq && pending.finalized) page.pendingAnswer.current = null;
    this.endBusy();
  }

  saveDraft(warning: string): void {
    this.page.markDirty();
    this.page.flush().catch((err: unknown) => this.warn(warning, err));
  }

  /** A recognition of the recording whose failure reads as no words; `signal` ends its request. */
  recognise(audio: TalkAudio, courseId: string, signal: AbortSignal): Promise<string> {
    return audio
      .base64()
      .then((b64) => this.services.transcribeAudio(b64, audio.mime, courseId, signal))
      .then((text) => text ?? '')
      .catch(() => '');
  }
}

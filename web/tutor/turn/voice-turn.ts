// One voice turn of a lesson: from the talk button's recording, through the board and an early recognition,
// to the AI's answer, written into the lesson's dialogue and transcript and spoken while it arrives. The answer
// first takes the realtime road (`realtime-answer.ts`) and, when that fails, the chain (`chain-answer.ts`);
// both work on the classroom page's state through the kit of `answer-kit.ts`, handed in as refs and setters,
// so the turn can run (and be tested) without React. All of it runs on the page's one thread: a turn's number
// and its abort controller tell a current turn from one that a newer turn, a cancel or the page leaving has
// overtaken, and every callback of an overtaken turn does nothing.
import { buildRealtimeBoardContext } from '../prompts/board-context';
import { asksToRecheckBoard, pointsAtBoard } from '../prompts/pupil-words';
import { awaitWithTimeout } from '../timing';
import { AnswerKit, NO_VALID_REPLY_NOTICE, TalkAudio, type VoiceTurnPage, type VoiceTurnServices } from './answer-kit';
import type { BoardTurnContext } from './board-turn';
import { runFallbackAnswer, runTextChatAnswer } from './chain-answer';
import { runRealtimeAnswer } from './realtime-answer';

export {
  EMPTY_ANSWER_TEXT,
  NO_VALID_REPLY_NOTICE,
  STATUS_ANSWERING,
  STATUS_PLAYING,
  STATUS_PREPARING_SPEECH,
  STATUS_RECOGNISING,
  STATUS_WITH_BOARD,
  TalkAudio,
  type DialogueUpdater,
  type Ref,
  type VoiceTurnPage,
  type VoiceTurnServices,
} from './answer-kit';
export { KEPT_PARTIAL_NOTICE, NO_SPEECH_TEXT } from './chain-answer';
export { NO_TRANSCRIPT_TEXT, TRANSCRIPT_WAIT_MS } from './realtime-answer';
export {
  ANSWER_CAP_MS,
  CAP_ABORT_TEXT,
  FIRST_SLOW_NOTICE,
  FIRST_SLOW_NOTICE_MS,
  IDLE_ABORT_TEXT,
  NO_ACTIVITY_MS,
  SECOND_SLOW_NOTICE,
  SECOND_SLOW_NOTICE_MS,
} from './turn-clock';

export const EARLY_RECOGNITION_WAIT_MS = 2800;

export const NOT_IN_CLASS_TITLE = '当前不可互动';
export const NOT_IN_CLASS_MESSAGE = '课程尚未开始，或本节课已经结束。';
export const REALTIME_FALLBACK_NOTICE = 'AI 实时语音暂时不稳，正在用备用链路回答。';

export class VoiceTurn {
  private readonly kit: AnswerKit;
  private readonly page: VoiceTurnPage;

  constructor(page: VoiceTurnPage, services: VoiceTurnServices) {
    this.kit = new AnswerKit(page, services);
    this.page = page;
  }

  /** The talk button's recording has started. A press while an answer is still audible stops that answer. */
  handleTalkStart = (): void => {
    const page = this.page;
    page.studentTalking.current = true;
    this.clearIdleAnalysis();
    if (this.answerStillRunning()) this.kit.cancelCurrentAnswer(true);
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
    // The early recognition serves this turn alone: it ends with the turn, and at once when the lesson ends or
    // the page is left, rather than running on to its own limit.
    const recognitionStop = new AbortController();
    try {
      page.studentTalking.current = true;
      this.clearIdleAnalysis();
      page.setAiBusy(true);
      page.setTurnInProgress(true);
      page.addLessonHint('speaking');

      const { context, recognition, earlyText } = await this.readBoard(audio, course.course_id, recognitionStop);
      if (!alive()) {
        this.kit.dropTurn();
        return;
      }
      try {
        await runRealtimeAnswer(this.kit, audio, context, recognition, earlyText);
      } catch (realtimeFailure) {
        // A realtime attempt that was cancelled or overtaken ends quietly; one that fails still owns the answer
        // number it took, so the fallback lives exactly as long as that answer.
        const fallbackAlive = this.aliveWhile(page.answerSeq.current);
        this.kit.warn('Realtime 语音互动失败，回退旧链路：', realtimeFailure);
        page.showClassNotice(REALTIME_FALLBACK_NOTICE, 4000);
        try {
          await runFallbackAnswer(this.kit, audio, context, recognition, earlyText, fallbackAlive);
        } catch (fallbackFailure) {
          if (!fallbackAlive()) {
            this.kit.dropTurn();
            return;
          }
          this.kit.warn('备用 AI 链路也失败：', fallbackFailure);
          this.kit.endBusy();
          page.showClassNotice(NO_VALID_REPLY_NOTICE);
        }
      }
    } catch (unexpected) {
      // A step outside the answer's own failure handling broke. The turn still ends here: otherwise the talk
      // button would stay busy and the persona switcher disabled for the rest of the lesson.
      this.kit.warn('语音互动意外中断：', unexpected);
      this.kit.endBusy();
      page.showClassNotice(NO_VALID_REPLY_NOTICE);
    } finally {
      recognitionStop.abort();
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
    recognitionStop: AbortController,
  ): Promise<{ context: BoardTurnContext; recognition: Promise<string> | null; earlyText: string }> {
    const page = this.page;
    const board = this.kit.services.board;
    let hasContent = false;
    let recognition: Promise<string> | null = null;
    let earlyText = '';
    // No answer runs yet: until one takes over, the lesson's end and the page being left stop the recognition.
    if (page.answerController.current === null) page.answerController.current = recognitionStop;
    try {
      const input = board.buildInput();
      hasContent = Boolean(input?.boardHasContent);
      let analysis: Promise<string> | undefined;
      if (input && hasContent && input.fingerprint !== page.analyzedFingerprint.current) {
        analysis = board.analyze(input, '', 'voice');
      }
      // Only a board with content is worth waiting for words: they decide how long to wait for its analysis.
      if (hasContent) {
        recognition = this.kit.recognise(audio, courseId, recognitionStop.signal);
        earlyText = (await awaitWithTimeout(recognition, EARLY_RECOGNITION_WAIT_MS, this.kit.timers)) ?? '';
      }
      const correction = hasContent && asksToRecheckBoard(earlyText);
      if (correction) analysis = board.analyze(input, earlyText, 'voice', true);
      const pointing = hasContent && (earlyText.trim() === '' || pointsAtBoard(earlyText));
      const context = await board.prepareContext(earlyText, pointing, input, analysis, correction);
      return { context, recognition, earlyText };
    } catch (err) {
      this.kit.warn('读取白板内容失败：', err);
      const context: BoardTurnContext = {
        boardFeedback: '',
        boardContextPending: false,
        boardHasContent: hasContent,
        realtimeBoardContext: buildRealtimeBoardContext('', false, hasContent),
      };
      return { context, recognition, earlyText };
    } finally {
      if (page.answerController.current === recognitionStop) page.answerController.current = null;
    }
  }

  /** The realtime answer alone; rejects when it fails, and the caller takes the chain. */
  runRealtimeTurn = (
    audio: TalkAudio,
    context: BoardTurnContext,
    recognition: Promise<string> | null,
    earlyText: string,
  ): Promise<void> => runRealtimeAnswer(this.kit, audio, context, recognition, earlyText);

  /** The chain alone: recognition, then the text chat. */
  runFallbackTurn = (
    audio: TalkAudio,
    context: BoardTurnContext,
    recognition: Promise<string> | null,
    earlyText: string,
    alive: () => boolean = () => true,
  ): Promise<void> => runFallbackAnswer(this.kit, audio, context, recognition, earlyText, alive);

  /** The streamed text chat of one question, spoken while it arrives. Never rejects. */
  runTextChatTurn = (text: string, boardFeedback = '', pending = false, hasContent = false): Promise<void> =>
    runTextChatAnswer(this.kit, text, boardFeedback, pending, hasContent);

  /** Replaces the words of the assistant item with that time, keeping its other fields. */
  setAssistantText = (t: number, content: string): void => this.kit.setAssistantText(t, content);

  /** Stops whatever answer is running; with `dropUnfinished` its unfinished item leaves the dialogue. */
  cancelCurrentAnswer = (dropUnfinished = false): void => this.kit.cancelCurrentAnswer(dropUnfinished);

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

  private clearIdleAnalysis(): void {
    const timer = this.page.idleAnalysisTimer;
    if (timer.current !== null && timer.current !== undefined) this.kit.timers.clearTimeout(timer.current);
    timer.current = null;
  }
}

// What a voice turn knows of the board, and where it comes from: the cloud looks at a snapshot of the current
// page and answers a short description, which the turn hands to the AI as board context. Analyses start at a
// voice turn when the page changed since the last usable one, and a little after the pupil stops drawing.
// One analysis is in flight at a time: a turn's analysis replaces a different running one, an idle one gives
// way to any, and asking again for the same page shares the running one. A turn waits a short, bounded time
// for it and goes on without it; a late description reaches the realtime turn through a promise and the next
// turn through the fresh feedback. Failures are only logged: the pupil sees nothing of them.
import type {
  BoardAnalysisSnapshot,
  WhiteboardAnalysisRequest,
  WhiteboardAnalysisResponse,
} from '../../whiteboard/types';
import type { WhiteboardStroke } from '../../whiteboard/types';
import { buildAnalysisRequest, isUsableBoardAnalysis } from '../../whiteboard/analysis-request';
import { buildRealtimeBoardContext } from '../prompts/board-context';
import { pointsAtBoard } from '../prompts/pupil-words';
import { type TimerApi, awaitWithTimeout, windowTimers } from '../timing';

/** An idle analysis starts this long after the last pen activity at the earliest. */
export const IDLE_ANALYSIS_DELAY_MS = 3500;
/** ...and never sooner than this after the previous analysis started. */
export const MIN_ANALYSIS_GAP_MS = 7000;
/** How long a turn waits for its analysis; longer when the pupil points at the board or said nothing. */
export const BOARD_WAIT_MS = 900;
export const BOARD_WAIT_POINTING_MS = 2000;
export const STATUS_READING_BOARD = '正在结合板书';
export const ANALYSIS_UNAVAILABLE_WARNING = '白板分析暂时不可用：';

/** The board as a turn takes it: the current page's identity, whether it shows anything, and its request. */
export interface BoardAnalysisInput {
  fingerprint: string;
  /** The current page has at least one stroke or a background. */
  boardHasContent: boolean;
  request: WhiteboardAnalysisRequest;
  /** The page's picture for `image_data_url`, made when the analysis is sent; absent when the request has it. */
  picture?: () => Promise<string>;
}
export type BoardTurnInput = BoardAnalysisInput;

export interface BoardTurnContext {
  boardFeedback: string;
  /** An analysis for this turn is still running and its result may come later. */
  boardContextPending: boolean;
  boardHasContent: boolean;
  realtimeBoardContext: string;
  /** Only while pending: the running analysis's feedback. */
  boardFeedbackPromise?: Promise<string>;
}

export type AnalysisReason = 'voice' | 'idle';

/** The board operations a voice turn calls. */
export interface BoardTurnSource {
  /** None when there is no course or no whiteboard yet. */
  buildInput(userText?: string): BoardAnalysisInput | null;
  /** The usable feedback of an analysis, or an empty text; never rejects. */
  analyze(input: BoardAnalysisInput | null, userText: string, reason: AnalysisReason, force?: boolean): Promise<string>;
  prepareContext(
    userText: string,
    pointsAtBoard: boolean,
    input: BoardAnalysisInput | null,
    analysis: Promise<string> | undefined,
    force: boolean,
  ): Promise<BoardTurnContext>;
}

/** The analysis in flight: whose page it looks at, its feedback and what stops it. */
export interface InflightAnalysis {
  fingerprint: string;
  promise: Promise<string>;
  controller: AbortController;
}

interface PageRef<T> {
  current: T;
}

/** The board as the page shows it at this moment. */
export interface BoardReading {
  courseId: string;
  snapshot: BoardAnalysisSnapshot;
  /** Every page's strokes in drawing order. */
  strokes: readonly WhiteboardStroke[];
}

export interface BoardAnalysisDeps {
  /** Null without a current course or a mounted whiteboard. */
  readBoard(): BoardReading | null;
  analyzeWhiteboard(request: WhiteboardAnalysisRequest, signal: AbortSignal): Promise<WhiteboardAnalysisResponse>;
  /** Whether the lesson is within its class window, as the page computed it last. */
  inClass(): boolean;
  studentTalking: PageRef<boolean>;
  idleAnalysisTimer: PageRef<unknown>;
  /** Fingerprint of the input of the last usable analysis; the voice turn reads it too. */
  analyzedFingerprint: PageRef<string>;
  inflightAnalysis: PageRef<InflightAnalysis | null>;
  setAiStatusText(text: string): void;
  timers?: TimerApi;
  /** Epoch milliseconds. */
  now?: () => number;
  warn?: (...args: unknown[]) => void;
  /** Whether the pupil is drawing a stroke right now. */
  penIsDown?: () => boolean;
}

/** The board's analysis for one classroom page: its refs live as long as the page. */
export class BoardAnalysis implements BoardTurnSource {
  private readonly timers: TimerApi;
  private readonly now: () => number;
  private readonly warn: (...args: unknown[]) => void;
  /** Feedback of the last usable analysis. */
  private latestBoardFeedback = '';
  /** Usable feedback that no voice turn has taken yet. */
  private freshBoardFeedback = '';
  private lastAnalysisStartedAt = 0;

  constructor(private readonly deps: BoardAnalysisDeps) {
    this.timers = deps.timers ?? windowTimers;
    this.now = deps.now ?? (() => Date.now());
    this.warn = deps.warn ?? ((...args) => console.warn(...args));
  }

  buildInput = (userText = ''): BoardAnalysisInput | null => {
    let board: BoardReading | null;
    try {
      board = this.deps.readBoard();
    } catch (err) {
      // A board that cannot be read must not hold up the question: the turn goes on without it.
      this.warn('读取白板内容失败：', err);
      return null;
    }
    if (!board) return null;
    const { snapshot } = board;
    const input: BoardAnalysisInput = {
      fingerprint: snapshot.fingerprint,
      boardHasContent: snapshot.strokeCount > 0 || snapshot.assetCount > 0,
      request: buildAnalysisRequest(board.courseId, snapshot, board.strokes, userText),
    };
    if (snapshot.picture) input.picture = snapshot.picture;
    return input;
  };

  analyze = (
    input: BoardAnalysisInput | null,
    userText = '',
    reason: AnalysisReason = 'voice',
    force = false,
  ): Promise<string> => {
    if (!input || !input.boardHasContent) return Promise.resolve('');
    const running = this.deps.inflightAnalysis.current;
    if (running && !force && running.fingerprint === input.fingerprint) return running.promise;
    if (running) {
      if (reason === 'idle') return Promise.resolve('');
      running.controller.abort();
    }
    const controller = new AbortController();
    this.lastAnalysisStartedAt = this.now();
    const words = userText.trim();
    const request = words !== '' ? { ...input.request, user_text: words } : input.request;
    const flight: InflightAnalysis = {
      fingerprint: input.fingerprint,
      promise: this.run(request, input.fingerprint, controller.signal, input.picture),
      controller,
    };
    this.deps.inflightAnalysis.current = flight;
    // Registered before any caller can wait on the promise, so the flight is over by the time they go on.
    void flight.promise.then(() => this.settled(flight));
    return flight.promise;
  };

  scheduleIdleBoardAnalysis = (): void => {
    if (!this.deps.inClass() || this.deps.studentTalking.current) return;
    this.cancelIdleTimer();
    this.armIdleTimer(IDLE_ANALYSIS_DELAY_MS);
  };

  prepareContext = async (
    userText = '',
    pointing = false,
    input: BoardAnalysisInput | null = null,
    analysis?: Promise<string>,
    force = false,
  ): Promise<BoardTurnContext> => {
    const board = input ?? this.buildInput(userText);
    if (!board || !board.boardHasContent) {
      this.freshBoardFeedback = '';
      return {
        boardFeedback: '',
        boardContextPending: false,
        boardHasContent: false,
        realtimeBoardContext: buildRealtimeBoardContext('', false, false),
      };
    }
    const needsAnalysis = force || board.fingerprint !== this.deps.analyzedFingerprint.current;
    let feedback = needsAnalysis ? '' : this.freshBoardFeedback || this.latestBoardFeedback;
    this.freshBoardFeedback = '';
    let pending = false;
    let late: Promise<string> | undefined;
    if (needsAnalysis) {
      this.deps.setAiStatusText(STATUS_READING_BOARD);
      const running = analysis ?? this.analyze(board, userText, 'voice');
      const waited = await awaitWithTimeout(running, pointing ? BOARD_WAIT_POINTING_MS : BOARD_WAIT_MS, this.timers);
      const got = (waited ?? '').trim();
      if (got !== '') {
        feedback = got;
      } else {
        pending = true;
        late = running;
        void running.then(
          (text) => {
            const later = (text ?? '').trim();
            if (later !== '') this.freshBoardFeedback = later;
          },
          () => undefined,
        );
      }
    }
    const context: BoardTurnContext = {
      boardFeedback: feedback,
      boardContextPending: pending,
      boardHasContent: true,
      realtimeBoardContext: buildRealtimeBoardContext(feedback, pending, true),
    };
    if (late) context.boardFeedbackPromise = late;
    return context;
  };

  /** One analysis to its end: the usable feedback, or an empty text for anything else. Never rejects. */
  private async run(
    request: WhiteboardAnalysisRequest,
    fingerprint: string,
    signal: AbortSignal,
    picture?: () => Promise<string>,
  ): Promise<string> {
    try {
      // The picture is only made for an analysis that is really sent.
      const sent = picture ? { ...request, image_data_url: await picture() } : request;
      if (signal.aborted) return '';
      const answer = await this.deps.analyzeWhiteboard(sent, signal);
      // Superseded meanwhile: its successor speaks for the board now.
      if (signal.aborted) return '';
      if (!isUsableBoardAnalysis(answer)) return '';
      const feedback = answer.feedback.trim();
      this.latestBoardFeedback = feedback;
      this.freshBoardFeedback = feedback;
      this.deps.analyzedFingerprint.current = fingerprint;
      return feedback;
    } catch (err) {
      if (!signal.aborted) this.warn(ANALYSIS_UNAVAILABLE_WARNING, err);
      return '';
    }
  }

  /** The end of a flight: only its own entry is cleared, and a page drawn on meanwhile is looked at again. */
  private settled(flight: InflightAnalysis): void {
    const { inflightAnalysis, studentTalking, analyzedFingerprint } = this.deps;
    if (inflightAnalysis.current === flight) inflightAnalysis.current = null;
    if (studentTalking.current) return;
    const now = this.buildInput();
    if (!now || !now.boardHasContent) return;
    if (now.fingerprint !== flight.fingerprint && now.fingerprint !== analyzedFingerprint.current) {
      this.scheduleIdleBoardAnalysis();
    }
  }

  private armIdleTimer(ms: number): void {
    this.deps.idleAnalysisTimer.current = this.timers.setTimeout(() => this.idleTimerFired(), ms);
  }

  private cancelIdleTimer(): void {
    const timer = this.deps.idleAnalysisTimer;
    if (timer.current !== null && timer.current !== undefined) this.timers.clearTimeout(timer.current);
    timer.current = null;
  }

  private idleTimerFired(): void {
    const { idleAnalysisTimer, studentTalking, inflightAnalysis, analyzedFingerprint } = this.deps;
    idleAnalysisTimer.current = null;
    if (studentTalking.current || inflightAnalysis.current) return;
    // Drawing again: the board is not at rest, and the picture taken now would stall the line being drawn.
    if (this.deps.penIsDown?.()) {
      this.armIdleTimer(IDLE_ANALYSIS_DELAY_MS);
      return;
    }
    const since = this.now() - this.lastAnalysisStartedAt;
    if (since < MIN_ANALYSIS_GAP_MS) {
      this.armIdleTimer(MIN_ANALYSIS_GAP_MS - since);
      return;
    }
    const input = this.buildInput();
    if (input && input.boardHasContent && input.fingerprint !== analyzedFingerprint.current) {
      void this.analyze(input, '', 'idle');
    }
  }
}

/** What the realtime turn needs of the current turn to take a late description. */
export interface DeferredBoardTurn {
  isCurrent(): boolean;
  setAiStatusText(text: string): void;
}

/**
 * The deferred board context of a realtime turn: only while the turn's analysis is pending and the pupil said
 * nothing yet or pointed at the board. It yields the board context sentence once the late description comes,
 * or an empty text when the turn is over, the description is blank or the analysis failed.
 */
export function deferredBoardContext(
  context: BoardTurnContext,
  earlyText: string,
  turn: DeferredBoardTurn,
): Promise<string> | undefined {
  const late = context.boardFeedbackPromise;
  if (!context.boardContextPending || !late) return undefined;
  if (earlyText.trim() !== '' && !pointsAtBoard(earlyText)) return undefined;
  return late.then(
    (feedback) => {
      const text = (feedback ?? '').trim();
      if (!turn.isCurrent() || text === '') return '';
      turn.setAiStatusText(STATUS_READING_BOARD);
      return buildRealtimeBoardContext(text, false, true);
    },
    () => '',
  );
}

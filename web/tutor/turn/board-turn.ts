// What a voice turn knows of the board, and where it comes from. Until the board analysis joins the lesson
// the board is read for its content alone: no description of it is ever available, so a turn tells the AI
// that the board has content (or none) without a summary, and nothing is pending.
import { buildRealtimeBoardContext } from '../prompts/board-context';

/** The board as a turn takes it at the talk result. */
export interface BoardTurnInput {
  fingerprint: string;
  /** The current page has at least one stroke or a background. */
  boardHasContent: boolean;
}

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

/** The board operations a voice turn calls; the board analysis supplies the real ones. */
export interface BoardTurnSource {
  /** None when there is no course or no whiteboard yet. */
  buildInput(userText?: string): BoardTurnInput | null;
  /** The usable feedback of an analysis, or an empty text; never rejects. */
  analyze(input: BoardTurnInput | null, userText: string, reason: AnalysisReason, force?: boolean): Promise<string>;
  prepareContext(
    userText: string,
    pointsAtBoard: boolean,
    input: BoardTurnInput | null,
    analysis: Promise<string> | undefined,
    force: boolean,
  ): Promise<BoardTurnContext>;
}

/** What the board shows of itself through the whiteboard's handle. */
export interface BoardContentReader {
  /** The current page's fingerprint and counts, or null without a course or a mounted whiteboard. */
  snapshot(): { fingerprint: string; strokeCount: number; assetCount: number } | null;
}

/** The board without its analysis: content is known, a description never arrives. */
export function boardWithoutAnalysis(reader: BoardContentReader): BoardTurnSource {
  const buildInput = (): BoardTurnInput | null => {
    let snapshot: ReturnType<BoardContentReader['snapshot']>;
    try {
      snapshot = reader.snapshot();
    } catch (err) {
      // A board that cannot be read must not hold up the question: the turn goes on without it.
      console.warn('读取白板内容失败：', err);
      return null;
    }
    if (!snapshot) return null;
    return {
      fingerprint: snapshot.fingerprint,
      boardHasContent: snapshot.strokeCount > 0 || snapshot.assetCount > 0,
    };
  };
  return {
    buildInput,
    analyze: () => Promise.resolve(''),
    prepareContext: (_userText, _pointing, input) => {
      const hasContent = Boolean((input ?? buildInput())?.boardHasContent);
      return Promise.resolve({
        boardFeedback: '',
        boardContextPending: false,
        boardHasContent: hasContent,
        realtimeBoardContext: buildRealtimeBoardContext('', false, hasContent),
      });
    },
  };
}

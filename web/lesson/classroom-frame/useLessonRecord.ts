// The lesson's record as the page holds it: the dialogue, the transcript, the activity marks and the speaking
// counters, restored from the loaded checkpoint and turned back into a checkpoint on demand. Lists the voice
// turn changes live in refs as well as state, so a save right after a change already sees it.
import { useCallback, useRef, useState, type RefObject } from 'react';
import { savedDialogueItems } from '../../tutor/dialogue';
import type { WhiteboardHandle } from '../../whiteboard/types';
import { buildCheckpoint } from '../checkpoint/build';
import { appendLessonHint } from '../checkpoint/hints';
import type {
  DialogueItem,
  LessonCheckpoint,
  LessonHint,
  LessonHintType,
  PendingAnswer,
  TranscriptEntry,
} from '../checkpoint/records';

export type DialogueUpdater = (items: readonly DialogueItem[]) => readonly DialogueItem[];

export interface LessonRecordInput {
  /** The checkpoint the lesson resumes from (the empty one for a fresh lesson). */
  checkpoint: LessonCheckpoint;
  getElapsedMs: () => number;
  lessonStartedAt: RefObject<string>;
  whiteboardHandle: RefObject<WhiteboardHandle | null>;
}

export interface LessonRecord {
  dialogueItems: readonly DialogueItem[];
  /** The only way the dialogue changes: the updater sees the newest list, not the last rendered one. */
  updateDialogueItems: (updater: DialogueUpdater) => void;
  /** The newest list, as a voice turn reads it between renders. */
  readDialogueItems: () => readonly DialogueItem[];
  /** Appended in place by the voice turn. */
  transcriptEntries: RefObject<TranscriptEntry[]>;
  speakingMs: RefObject<number>;
  longSilenceCount: RefObject<number>;
  lessonHints: readonly LessonHint[];
  /** Adds a mark at the lesson time now, unless it repeats the last one; the caller marks the lesson dirty. */
  appendHint: (type: LessonHintType) => void;
  /** The answer being produced; the checkpoint leaves it out until it is finalized. */
  pendingAnswer: RefObject<PendingAnswer | null>;
  /** Strokes and assets restored at load; the board starts from them. */
  initialStrokes: LessonCheckpoint['strokes'];
  initialAssets: LessonCheckpoint['assets'];
  buildCheckpoint: () => LessonCheckpoint;
}

export function useLessonRecord({
  checkpoint,
  getElapsedMs,
  lessonStartedAt,
  whiteboardHandle,
}: LessonRecordInput): LessonRecord {
  // Copies: the loaded session keeps its checkpoint as stored while the page appends to its own lists.
  const [restored] = useState(() => ({
    aiItems: [...checkpoint.aiItems],
    transcript: [...checkpoint.transcript],
    hints: [...checkpoint.hints],
    strokes: checkpoint.strokes,
    assets: checkpoint.assets,
  }));
  const [dialogueItems, setDialogueItems] = useState<readonly DialogueItem[]>(restored.aiItems);
  const dialogueRef = useRef<readonly DialogueItem[]>(restored.aiItems);
  const transcriptEntries = useRef<TranscriptEntry[]>(restored.transcript);
  const speakingMs = useRef(checkpoint.speakingMs);
  const longSilenceCount = useRef(checkpoint.longSilenceCount);
  const [lessonHints, setLessonHints] = useState<readonly LessonHint[]>(restored.hints);
  const hintsRef = useRef<readonly LessonHint[]>(restored.hints);
  const pendingAnswer = useRef<PendingAnswer | null>(null);

  const updateDialogueItems = useCallback((updater: DialogueUpdater) => {
    dialogueRef.current = updater(dialogueRef.current);
    setDialogueItems(dialogueRef.current);
  }, []);

  const readDialogueItems = useCallback(() => dialogueRef.current, []);

  const appendHint = useCallback(
    (type: LessonHintType) => {
      hintsRef.current = appendLessonHint(hintsRef.current, type, getElapsedMs());
      setLessonHints(hintsRef.current);
    },
    [getElapsedMs],
  );

  const build = useCallback(() => {
    const board = whiteboardHandle.current;
    return buildCheckpoint({
      startedAt: lessonStartedAt.current,
      elapsedMs: getElapsedMs(),
      strokes: board ? board.getStrokes() : restored.strokes,
      assets: board ? board.getAssets() : restored.assets,
      savedItems: savedDialogueItems(dialogueRef.current),
      pendingAnswer: pendingAnswer.current,
      transcript: transcriptEntries.current,
      hints: hintsRef.current,
      speakingMs: speakingMs.current,
      longSilenceCount: longSilenceCount.current,
    });
  }, [getElapsedMs, lessonStartedAt, whiteboardHandle, restored]);

  return {
    dialogueItems,
    updateDialogueItems,
    readDialogueItems,
    transcriptEntries,
    speakingMs,
    longSilenceCount,
    lessonHints,
    appendHint,
    pendingAnswer,
    initialStrokes: restored.strokes,
    initialAssets: restored.assets,
    buildCheckpoint: build,
  };
}

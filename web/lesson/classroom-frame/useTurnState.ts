// What a voice turn and the board analysis keep on the page between events: the answer in progress, its
// speech, the talk button's status and the idle analysis. Leaving the lesson stops all of it, so no answer
// speaks or lands in a lesson the pupil has left.
import { useEffect, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from 'react';
import type { SpeechQueue } from '../../tutor/speech/speech-queue';
import type { InflightAnalysis } from '../../tutor/turn/board-turn';

/** The realtime answer's audio player, as far as leaving the lesson needs it. */
export interface StoppablePlayer {
  stop: () => void;
}

export interface TurnState {
  answerSeq: RefObject<number>;
  answerController: RefObject<AbortController | null>;
  activeSpeechQueue: RefObject<SpeechQueue | null>;
  activePcmPlayer: RefObject<StoppablePlayer | null>;
  aiSpeaking: RefObject<boolean>;
  turnInProgress: boolean;
  setTurnInProgress: Dispatch<SetStateAction<boolean>>;
  /** While set, the persona switcher is disabled. */
  aiBusy: boolean;
  setAiBusy: Dispatch<SetStateAction<boolean>>;
  /** The talk button's status label; empty when idle. */
  aiStatusText: string;
  setAiStatusText: Dispatch<SetStateAction<string>>;
  /** The talk button is held or its recording is being answered; the idle board analysis waits meanwhile. */
  studentTalking: RefObject<boolean>;
  idleAnalysisTimer: RefObject<ReturnType<typeof setTimeout> | null>;
  /** Board fingerprint of the last usable board analysis. */
  analyzedFingerprint: RefObject<string>;
  /** The board analysis in flight; leaving the lesson aborts it. */
  inflightAnalysis: RefObject<InflightAnalysis | null>;
}

export function useTurnState(): TurnState {
  const answerSeq = useRef(0);
  const answerController = useRef<AbortController | null>(null);
  const activeSpeechQueue = useRef<SpeechQueue | null>(null);
  const activePcmPlayer = useRef<StoppablePlayer | null>(null);
  const aiSpeaking = useRef(false);
  const [turnInProgress, setTurnInProgress] = useState(false);
  const [aiBusy, setAiBusy] = useState(false);
  const [aiStatusText, setAiStatusText] = useState('');
  const studentTalking = useRef(false);
  const idleAnalysisTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const analyzedFingerprint = useRef('');
  const inflightAnalysis = useRef<InflightAnalysis | null>(null);

  useEffect(
    () => () => {
      // A turn still waiting for recognition or the board sees the answer move on and drops its remaining steps.
      answerSeq.current += 1;
      answerController.current?.abort();
      answerController.current = null;
      activeSpeechQueue.current?.cancel();
      activeSpeechQueue.current = null;
      activePcmPlayer.current?.stop();
      activePcmPlayer.current = null;
      if (idleAnalysisTimer.current !== null) clearTimeout(idleAnalysisTimer.current);
      idleAnalysisTimer.current = null;
      inflightAnalysis.current?.controller.abort();
      inflightAnalysis.current = null;
    },
    [],
  );

  return {
    answerSeq,
    answerController,
    activeSpeechQueue,
    activePcmPlayer,
    aiSpeaking,
    turnInProgress,
    setTurnInProgress,
    aiBusy,
    setAiBusy,
    aiStatusText,
    setAiStatusText,
    studentTalking,
    idleAnalysisTimer,
    analyzedFingerprint,
    inflightAnalysis,
  };
}

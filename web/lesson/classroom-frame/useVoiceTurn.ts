// The classroom page's voice turn: one turn engine for the page's life, reading the page's newest values
// (course, class window, persona, sign-in) at the moment each step needs them, and writing through the
// page's own refs and setters, so the dialogue, the transcript and the talk button's status stay the
// page's.
import { useLayoutEffect, useState } from 'react';
import type { CourseInfo } from '../../courses/types';
import { useAppStore } from '../../core/useAppStore';
import { encodePcm16Base64 } from '../../tutor/audio/convert';
import { createPcmPlayer } from '../../tutor/audio/pcm-player';
import { realtimeVoiceTurn, transcribeAudio } from '../../tutor/cloud/facades';
import { createSpeechQueue, stopSpeechAudio } from '../../tutor/speech';
import { streamAiChat } from '../../tutor/stream/stream-ai-chat';
import type { BoardTurnSource } from '../../tutor/turn/board-turn';
import { VoiceTurn, type VoiceTurnPage } from '../../tutor/turn/voice-turn';
import type { LessonHintType } from '../checkpoint/records';
import type { LessonRecord } from './useLessonRecord';
import type { TurnState } from './useTurnState';

export interface VoiceTurnInputs {
  currentCourse: CourseInfo | null;
  inClass: boolean;
  getElapsedMs: () => number;
  record: LessonRecord;
  turn: TurnState;
  /** The board's analysis, one for the page's life. */
  board: BoardTurnSource;
  addLessonHint: (type: LessonHintType) => void;
  markDirty: () => void;
  flush: () => Promise<void>;
  showAlert: (message: string, title: string) => Promise<void>;
  showClassNotice: (text: string, ms?: number) => void;
}

/** What the page hands to the talk button, and what ends the answer when the lesson ends. */
export interface VoiceTurnApi {
  handleTalkStart: () => void;
  handleTalkCancel: () => void;
  handleTalkResult: (blob: Blob, mime: string) => Promise<void>;
  cancelCurrentAnswer: (dropUnfinished?: boolean) => void;
}

/** The page as the turn reads it: always the values of the newest render. */
class PageInputs {
  constructor(private inputs: VoiceTurnInputs) {}

  set(inputs: VoiceTurnInputs): void {
    this.inputs = inputs;
  }

  page(): VoiceTurnPage {
    const now = () => this.inputs;
    return {
      signedIn: () => useAppStore.getState().student !== null,
      course: () => now().currentCourse,
      inClass: () => now().inClass,
      persona: () => useAppStore.getState().persona,
      getElapsedMs: () => now().getElapsedMs(),
      readDialogue: () => now().record.readDialogueItems(),
      updateDialogueItems: (updater) => now().record.updateDialogueItems(updater),
      get transcriptEntries() {
        return now().record.transcriptEntries;
      },
      get speakingMs() {
        return now().record.speakingMs;
      },
      get pendingAnswer() {
        return now().record.pendingAnswer;
      },
      get answerSeq() {
        return now().turn.answerSeq;
      },
      get answerController() {
        return now().turn.answerController;
      },
      get activeSpeechQueue() {
        return now().turn.activeSpeechQueue;
      },
      get activePcmPlayer() {
        return now().turn.activePcmPlayer;
      },
      get aiSpeaking() {
        return now().turn.aiSpeaking;
      },
      get studentTalking() {
        return now().turn.studentTalking;
      },
      get idleAnalysisTimer() {
        return now().turn.idleAnalysisTimer;
      },
      get analyzedFingerprint() {
        return now().turn.analyzedFingerprint;
      },
      setTurnInProgress: (value) => now().turn.setTurnInProgress(value),
      setAiBusy: (value) => now().turn.setAiBusy(value),
      setAiStatusText: (text) => now().turn.setAiStatusText(text),
      addLessonHint: (type) => now().addLessonHint(type),
      markDirty: () => now().markDirty(),
      flush: () => now().flush(),
      showAlert: (message, title) => now().showAlert(message, title),
      showClassNotice: (text, ms) => now().showClassNotice(text, ms),
    };
  }
}

export function useVoiceTurn(inputs: VoiceTurnInputs): VoiceTurnApi {
  const [state] = useState(() => {
    const latest = new PageInputs(inputs);
    const voice = new VoiceTurn(latest.page(), {
      transcribeAudio,
      streamAiChat,
      createSpeechQueue,
      stopSpeechAudio,
      realtimeVoiceTurn,
      encodePcm16Base64: (recording) => encodePcm16Base64(recording),
      createPcmPlayer,
      board: inputs.board,
    });
    return { latest, voice };
  });
  // Before any effect of this render runs, so a turn step started now sees this render's values.
  useLayoutEffect(() => {
    state.latest.set(inputs);
  });
  return state.voice;
}

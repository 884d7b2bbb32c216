// The classroom page's board analysis: one for the page's life, reading the page's newest values (course,
// class window, whiteboard) at the moment each step needs them, so the idle schedule that pen activity arms
// sees the class window of now, not of the render that created it.
import { useLayoutEffect, useState, type RefObject } from 'react';
import type { CourseInfo } from '../../courses/types';
import { BoardAnalysis } from '../../tutor/turn/board-turn';
import { analyzeWhiteboard } from '../../whiteboard/analysis-cloud';
import { penIsDown } from '../../whiteboard/pen';
import type { WhiteboardHandle } from '../../whiteboard/types';
import type { TurnState } from './useTurnState';

export interface BoardAnalysisInputs {
  currentCourse: CourseInfo | null;
  inClass: boolean;
  whiteboardHandle: RefObject<WhiteboardHandle | null>;
  turn: TurnState;
}

/** The page's values of the newest render. */
class LatestInputs {
  constructor(private inputs: BoardAnalysisInputs) {}

  set(inputs: BoardAnalysisInputs): void {
    this.inputs = inputs;
  }

  get(): BoardAnalysisInputs {
    return this.inputs;
  }
}

export function useBoardAnalysis(inputs: BoardAnalysisInputs): BoardAnalysis {
  const [state] = useState(() => {
    const latest = new LatestInputs(inputs);
    // The turn state's refs keep their identity for the page's life.
    const { turn } = inputs;
    const analysis = new BoardAnalysis({
      readBoard: () => {
        const { whiteboardHandle, currentCourse } = latest.get();
        const handle = whiteboardHandle.current;
        if (!handle || !currentCourse) return null;
        return {
          courseId: currentCourse.course_id,
          snapshot: handle.getAnalysisSnapshot(),
          strokes: handle.getStrokes(),
        };
      },
      analyzeWhiteboard,
      inClass: () => latest.get().inClass,
      studentTalking: turn.studentTalking,
      idleAnalysisTimer: turn.idleAnalysisTimer,
      analyzedFingerprint: turn.analyzedFingerprint,
      inflightAnalysis: turn.inflightAnalysis,
      setAiStatusText: (text) => latest.get().turn.setAiStatusText(text),
      penIsDown,
    });
    return { latest, analysis };
  });
  // Before any effect of this render runs, so a step started now sees this render's values.
  useLayoutEffect(() => {
    state.latest.set(inputs);
  });
  return state.analysis;
}

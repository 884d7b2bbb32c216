// The loaded lesson's page state, put together from the hooks that own its parts, with the timers that run
// while the page shows it: the lesson clock, the "now" refresh, the course poll and the automatic opening.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useAppStore } from '../../core/useAppStore';
import type { WhiteboardHandle } from '../../whiteboard/types';
import { useDraftAutosaveControls } from '../autosave/useDraftAutosave';
import type { LessonHintType } from '../checkpoint/records';
import { emptyCheckpoint } from '../db/sessions';
import { useClassNotice } from '../useClassNotice';
import { useClassroomDialog } from '../useClassroomDialog';
import type { ClassroomLesson } from './lesson-context';
import { courseTurnedUp, currentLessonCourse } from './lesson-view';
import { useAutoOpen } from './useAutoOpen';
import { useBoardActivity, type BoardCallbacks } from './useBoardActivity';
import { useBoardAnalysis } from './useBoardAnalysis';
import { useCoursePoll } from './useCoursePoll';
import { useLessonClock } from './useLessonClock';
import type { LessonLoad } from './useLessonLoader';
import type { CarriedBoard } from '../recovery/load-lesson';
import { useLessonMedia } from './useLessonMedia';
import { useLessonRecord } from './useLessonRecord';
import { useLocalSession } from './useLocalSession';
import { useNowTick } from './useNowTick';
import { useTurnState } from './useTurnState';
import { useVoiceTurn } from './useVoiceTurn';

export function useClassroomLesson(
  load: LessonLoad,
  routeCourseId: string | undefined,
  reload: (carriedBoard: () => CarriedBoard) => void,
): ClassroomLesson & { dialog: ReturnType<typeof useClassroomDialog>; board: BoardCallbacks } {
  const todayCourses = useAppStore((s) => s.todayCourses);
  const currentCourse = currentLessonCourse(routeCourseId, todayCourses, load.course);
  const nowTick = useNowTick();
  const clock = useLessonClock({
    restored: load.clock,
    loadedAt: load.loadedAt,
    course: currentCourse,
    todayCourses,
    nowTick,
  });

  const whiteboardHandle = useRef<WhiteboardHandle | null>(null);
  const [startCheckpoint] = useState(() => load.checkpoint ?? emptyCheckpoint(new Date(load.loadedAt).toISOString()));
  const record = useLessonRecord({
    checkpoint: startCheckpoint,
    getElapsedMs: clock.getElapsedMs,
    lessonStartedAt: clock.lessonStartedAt,
    whiteboardHandle,
  });
  const turn = useTurnState();
  const media = useLessonMedia(load.video);
  const [localSession, setLocalSession, localSessionRef] = useLocalSession(load.session);
  const [lessonEnding, setLessonEnding] = useState(false);
  const [lessonStatusText, setLessonStatusText] = useState('');

  const autosave = useDraftAutosaveControls({
    enabled: !lessonEnding && localSession !== null && localSession.status !== 'closed' && currentCourse !== null,
    session: localSession,
    course: currentCourse,
    recording: media.recordingActive,
    getCheckpoint: record.buildCheckpoint,
    onSessionChange: setLocalSession,
  });
  const { appendHint } = record;
  const { markDirty } = autosave;
  const addLessonHint = useCallback(
    (type: LessonHintType) => {
      appendHint(type);
      markDirty();
    },
    [appendHint, markDirty],
  );

  const analysis = useBoardAnalysis({ currentCourse, inClass: clock.inClass, whiteboardHandle, turn });
  const board = useBoardActivity({
    markDirty,
    // A pen-stop sync that falls due while the lesson ends would send a draft after its record: the end runs
    // its own saves.
    flush: lessonEnding ? () => Promise.resolve() : autosave.flush,
    addLessonHint,
    scheduleIdleBoardAnalysis: analysis.scheduleIdleBoardAnalysis,
  });

  const { noticeText, showClassNotice } = useClassNotice();
  const dialog = useClassroomDialog();
  const voice = useVoiceTurn({
    currentCourse,
    inClass: clock.inClass,
    getElapsedMs: clock.getElapsedMs,
    record,
    turn,
    board: analysis,
    addLessonHint,
    markDirty,
    flush: autosave.flush,
    showAlert: dialog.showAlert,
    showClassNotice,
  });

  // The course of this page turned up while it waited: load the lesson for it (session, clock, autosave),
  // carrying over what the pupil drew meanwhile, read from the waiting board when the load is done.
  const turnedUp = courseTurnedUp(routeCourseId, todayCourses, load.course, load.generation);
  useEffect(() => {
    if (!turnedUp) return;
    reload(() => {
      const handle = whiteboardHandle.current;
      return handle
        ? { strokes: [...handle.getStrokes()], assets: [...handle.getAssets()] }
        : { strokes: [], assets: [] };
    });
  }, [turnedUp, reload]);

  useCoursePoll(!clock.inClass);
  useAutoOpen({
    pageLoaded: true,
    hasCourse: currentCourse !== null,
    routeCourseId,
    todayCourses,
    nowTick,
  });

  return {
    routeCourseId,
    currentCourse,
    clock,
    record,
    turn,
    voice,
    media,
    autosave,
    autosaveUnavailableText: load.autosaveUnavailableText,
    addLessonHint,
    localSession,
    localSessionRef,
    whiteboardHandle,
    lessonEnding,
    setLessonEnding,
    lessonStatusText,
    setLessonStatusText,
    noticeText,
    showClassNotice,
    showAlert: dialog.showAlert,
    showConfirm: dialog.showConfirm,
    dialog,
    board,
  };
}

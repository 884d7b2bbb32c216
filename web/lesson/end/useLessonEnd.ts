// The end button's handler on the classroom page: the page's state and operations wired into the end
// sequence. One end runs at a time; the page leaves the lesson when it is done.
import { useCallback, useLayoutEffect, useRef } from 'react';
import { useNavigate } from 'react-router';
import { loadSettingsCommand } from '../../account/api';
import type { CourseInfo } from '../../courses/types';
import { isDesktopShell } from '../../core/bridge';
import { useAppStore } from '../../core/useAppStore';
import {
  completeUpload,
  courseVideoPath,
  ensureCourseDir,
  saveCourseJson,
  submitCourseRecord,
  uploadVideoFile,
} from '../api';
import type { ClassroomLesson } from '../classroom-frame/lesson-context';
import { writeCourseBlob } from '../course-blob';
import { keptLessonVideo } from '../video/kept-lesson-video';
import { lessonVideoSink } from '../video/useLessonVideo';
import { loadTodayCourses } from '../../courses/api';
import { deleteSegmentsById, getLocalSession, listSegments, putLocalSession } from '../db/operations';
import { pageClosings } from '../db/closings-in-page';
import { recordVideoOf } from '../media/record-video';
import type { LocalLessonSession } from '../db/records';
import { syncClassroomDraft } from '../drafts/sync';
import { DRAFT_SYNC_STALL_MS, DRAFT_SYNC_STALL_TEXT } from '../autosave/phases';
import { withinStallLimit } from '../../account/stall-watch';
import { submitBrowserRecord } from '../media/api';
import { pageMediaUploadDeps } from '../media/page-media';
import { submitBrowserLesson, type SubmissionDeps } from '../media/submission';
import { buildSummaryReport } from '../report/summary-report';
import { END_STATUS, endLesson, type DesktopEndCommands, type EndingLesson } from './end-lesson';
import { endedCourse, finishBrowserLesson, type FinishRecorder } from './finish-browser';
import { RECORDER_STOP_LIMIT_MS, RECORDER_STOP_TIMEOUT_TEXT } from './finish-browser';
import { releaseLessonRecording, stopLessonRecording } from './recording';
import { hasUnfinishedEnd } from './unfinished-end';
import { lessonOwner } from '../recovery/owner';
import { withTimeLimit } from '../../tutor/timing';

export const desktopEndCommands: DesktopEndCommands = {
  ensureCourseDir,
  saveCourseJson,
  writeCourseBlob,
  courseVideoPath,
  submitCourseRecord,
  uploadVideoFile,
  completeUpload,
  loadSettings: loadSettingsCommand,
};

const submissionDeps: SubmissionDeps = {
  ...pageMediaUploadDeps,
  getLocalSession,
  deleteSegmentsById,
  // The end's own synchronisations are watched like the autosave's: a stalled connection must not hold the end.
  syncClassroomDraft: (input) =>
    withinStallLimit(DRAFT_SYNC_STALL_MS, DRAFT_SYNC_STALL_TEXT, (signal, watch) =>
      syncClassroomDraft({ ...input, signal, watch }),
    ),
  signedInPupil: () => lessonOwner(useAppStore.getState().student),
  submitBrowserRecord,
  recordVideoOf,
  keepClosingForLater: pageClosings.keep,
  now: () => Date.now(),
  sleep: (ms) => sleep(ms),
  log: (message, error) => console.warn(message, error),
};

const NOT_ENDABLE = '当前不可结束课程';

export const sleep = (ms: number) => new Promise<void>((resolve) => window.setTimeout(resolve, ms));

const log = (message: string, error: unknown) => console.warn(message, error);

export interface LessonEndOptions {
  /** Stops the running AI answer, keeping what it said so far. */
  cancelCurrentAnswer: () => void;
  commands?: DesktopEndCommands;
}

export function useLessonEnd(lesson: ClassroomLesson, options: LessonEndOptions): () => Promise<void> {
  // The end outlives the render that started it: it reads the page as it is at each step.
  const latest = useRef({ lesson, options });
  useLayoutEffect(() => {
    latest.current = { lesson, options };
  });
  const running = useRef(false);
  const navigate = useNavigate();

  return useCallback(async () => {
    if (running.current) return;
    running.current = true;
    const pressed = latest.current.lesson;
    // The lesson's duration is the clock as last ticked before the button was pressed.
    const clockElapsedMs = pressed.clock.readings.current().elapsedMs;
    const page = () => latest.current.lesson;

    const readLesson = (course: CourseInfo): EndingLesson => {
      const { record, whiteboardHandle, clock, localSessionRef } = page();
      const checkpoint = record.buildCheckpoint();
      const board = whiteboardHandle.current;
      return {
        course,
        lesson: {
          courseId: course.course_id,
          lessonStartedAt: clock.lessonStartedAt.current,
          clockElapsedMs,
          persona: useAppStore.getState().persona,
          transcript: checkpoint.transcript,
          savedItems: checkpoint.aiItems,
          strokes: board ? [...board.getStrokes()] : [],
          assets: board ? [...board.getAssets()] : [],
          hints: checkpoint.hints,
        },
        speakingMs: checkpoint.speakingMs,
        longSilenceCount: checkpoint.longSilenceCount,
        sessionId: localSessionRef.current?.id ?? null,
      };
    };

    const markSession = async (mark: Pick<LocalLessonSession, 'serverSubmissionStatus' | 'serverSubmissionError'>) => {
      const session = page().localSessionRef.current;
      if (!session) return;
      const marked: LocalLessonSession = { ...session, ...mark, updatedAt: new Date().toISOString() };
      await putLocalSession(marked);
      page().setLocalSession(marked);
    };

    const course = pressed.currentCourse;
    // A "本节不录像" still stopping its recorder is let finish first: the camera's tracks must not end under a
    // recorder that is stopping, and the lesson counts as without video from the moment it was pressed.
    const videoOffSettled = () => page().media.videoOffRequested.current?.catch(() => undefined);

    const finishBrowser = async (endingCourse: CourseInfo | null) => {
      if (!endingCourse) throw new Error(NOT_ENDABLE);
      await videoOffSettled();
      const media = () => page().media;
      const recorder = (): FinishRecorder | null => {
        const held = media().lessonRecorder.current as Partial<FinishRecorder> | null;
        return held && typeof held.stop === 'function' ? (held as FinishRecorder) : null;
      };
      return finishBrowserLesson({
        course: endingCourse,
        localSession: () => page().localSessionRef.current,
        setLocalSession: (session) => page().setLocalSession(session),
        recordingDisabled: () => media().recordingDisabled || media().videoOffRequested.current !== null,
        switchVideoOff: () => {
          media().setRecordingDisabled(true);
          media().recordingStopped.current = true;
          media().recordingHalted.current = true;
        },
        recorder,
        recordingActive: () => media().recordingActive,
        recordingPaused: () => media().recordingPaused.current,
        recordingHalted: () => media().recordingHalted.current,
        releaseRecording: (halt) => {
          releaseLessonRecording(media());
          if (halt) media().recordingHalted.current = true;
        },
        setHalted: () => {
          media().recordingHalted.current = true;
        },
        setStatus: (text) => page().setLessonStatusText(text),
        flush: () => page().autosave.flush(),
        suspend: () => page().autosave.suspend(),
        buildCheckpoint: () => page().record.buildCheckpoint(),
        buildReport: (endedAt) => {
          const ending = readLesson(endingCourse);
          return buildSummaryReport({
            course: endingCourse,
            lessonStartedAt: ending.lesson.lessonStartedAt,
            endedAt,
            clockElapsedMs,
            persona: ending.lesson.persona,
            speakingMs: ending.speakingMs,
            longSilenceCount: ending.longSilenceCount,
            savedItems: ending.lesson.savedItems,
            strokes: ending.lesson.strokes,
          });
        },
        getLocalSession,
        putLocalSession,
        listSegments,
        submitBrowserLesson: (input) => submitBrowserLesson(submissionDeps, input),
        loadTodayCourses,
        todayCourses: () => useAppStore.getState().todayCourses,
        setTodayCourses: (courses) => useAppStore.getState().setTodayCourses(courses),
        tellPupil: (message, title) => page().showAlert(message, title),
        markCourseEnded: () => {
          const store = useAppStore.getState();
          store.setTodayCourses(
            store.todayCourses.map((c) => (c.course_id === endingCourse.course_id ? endedCourse(c) : c)),
          );
        },
        now: () => Date.now(),
        sleep,
        withTimeLimit,
        log,
        leaveToCourses: () => void navigate('/courses'),
      });
    };

    try {
      await endLesson({
        course: pressed.currentCourse,
        inClass: pressed.clock.inClass,
        endUnfinished: hasUnfinishedEnd(pressed.localSessionRef.current),
        isDesktop: isDesktopShell,
        showAlert: (message, title) => page().showAlert(message, title),
        showConfirm: (message, title) => page().showConfirm(message, title),
        setAiBusy: (busy) => page().turn.setAiBusy(busy),
        cancelCurrentAnswer: () => latest.current.options.cancelCurrentAnswer(),
        setLessonEnding: (ending) => page().setLessonEnding(ending),
        setStatus: (text) => page().setLessonStatusText(text),
        flush: () => page().autosave.flush(),
        resumeSaving: () => page().autosave.resume(page().localSessionRef.current),
        markEndStarted: async () => {
          // An end that failed before keeps its cause until this one is over.
          if (hasUnfinishedEnd(page().localSessionRef.current)) return;
          await markSession({ serverSubmissionStatus: 'pending' });
        },
        markEndUnfinished: (err) =>
          markSession({
            serverSubmissionStatus: 'failed',
            serverSubmissionError: err instanceof Error ? err.message : String(err),
          }),
        restartRecording: () => page().media.restartCamera(),
        close: (options) => page().autosave.close(options),
        stopRecording: () => {
          const session = page().localSessionRef.current;
          const keptVideo =
            session && pressed.currentCourse?.record_enabled
              ? async () => {
                  page().setLessonStatusText(END_STATUS.joining);
                  const saved = await keptLessonVideo((mime) => {
                    const sink = lessonVideoSink(session.courseId, session.id);
                    sink.open(mime);
                    return sink;
                  });
                  return saved ? { saved } : null;
                }
              : null;
          return stopLessonRecording(
            page().media,
            log,
            (stop) => withTimeLimit(stop, RECORDER_STOP_LIMIT_MS, RECORDER_STOP_TIMEOUT_TEXT),
            keptVideo,
          );
        },
        readLesson,
        commands: latest.current.options.commands ?? desktopEndCommands,
        finishBrowserLesson: () => finishBrowser(course),
        leaveToCourses: () => void navigate('/courses'),
        now: () => Date.now(),
        sleep,
        log,
      });
    } finally {
      running.current = false;
    }
  }, [navigate]);
}

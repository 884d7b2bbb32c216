// The end button's handler on the classroom page: the page's state and operations wired into the end
// sequence. One end runs at a time; the page leaves the lesson when it is done.
import { useCallback, useEffect, useLayoutEffect, useRef } from 'react';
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
import { endLesson, type DesktopEndCommands, type EndingLesson } from './end-lesson';
import { stopLessonRecording } from './recording';
import { offerTestRecording } from './test-recording';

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

/** Not there yet in the browser form: the pupil stays in the lesson, which stays saved in the browser. */
const NOT_YET_AVAILABLE = '该功能尚未提供';
const finishBrowserLesson = () => Promise.reject(new Error(NOT_YET_AVAILABLE));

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
  const { lessonRecorder } = lesson.media;

  useEffect(() => offerTestRecording(lessonRecorder), [lessonRecorder]);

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

    try {
      await endLesson({
        course: pressed.currentCourse,
        inClass: pressed.clock.inClass,
        isDesktop: isDesktopShell,
        showAlert: (message, title) => page().showAlert(message, title),
        showConfirm: (message, title) => page().showConfirm(message, title),
        setAiBusy: (busy) => page().turn.setAiBusy(busy),
        cancelCurrentAnswer: () => latest.current.options.cancelCurrentAnswer(),
        setLessonEnding: (ending) => page().setLessonEnding(ending),
        setStatus: (text) => page().setLessonStatusText(text),
        flush: () => page().autosave.flush(),
        close: (options) => page().autosave.close(options),
        stopRecording: () => stopLessonRecording(page().media, log),
        readLesson,
        commands: latest.current.options.commands ?? desktopEndCommands,
        finishBrowserLesson,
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

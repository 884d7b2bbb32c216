// The lesson video's actions bound to the classroom page, and the browser's flush of the running segment
// when the page is hidden, left or reloaded.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef } from 'react';
import { arrayBufferToBase64, isDesktopShell } from '../../core/bridge';
import { appendCourseFileB64, courseVideoPath, joinCourseVideos, removeCourseVideos } from '../api';
import { browserEnvironment } from '../autosave/environment';
import type { ClassroomLesson } from '../classroom-frame/lesson-context';
import { listSegments, putLessonPreference, putLocalSession, putSegment } from '../db/operations';
import { buildSegmentRecord } from '../db/segments';
import { keepNoVideoMark } from '../db/no-video-mark';
import { lessonOwner } from '../recovery/owner';
import { useAppStore } from '../../core/useAppStore';
import {
  createLessonVideoActions,
  type DesktopChunkSink,
  type LessonVideoActions,
  type LessonVideoDeps,
} from './lesson-video';
import { createCourseVideoSink, createLessonSinks, existsByPath } from './course-video-sink';
import { lessonPreferenceExpiry, startSegmentedRecording } from './recorder';

const log = (message: string, error: unknown) => console.warn(message, error);

// Every sink of the page run: the recorder's, and the ones an end without a running recorder makes to join what is
// on disk. A join closes all of a lesson's, so a recorder that never stopped writes nothing into the joined file.
const pageLessonSinks = createLessonSinks();

/** The desktop's sink on a lesson's video files in its course folder, with the commands on its runs. */
export function lessonVideoSink(courseId: string, fileId: string): DesktopChunkSink {
  return createCourseVideoSink(
    courseId,
    fileId,
    appendCourseFileB64,
    arrayBufferToBase64,
    existsByPath(courseVideoPath),
    { join: joinCourseVideos, remove: removeCourseVideos },
    pageLessonSinks,
  );
}

/** The page's side of the actions; every value is read when an action runs, never while rendering. */
function pageVideoDeps(
  page: () => ClassroomLesson,
  sink: () => (() => DesktopChunkSink | null) | null,
): LessonVideoDeps {
  return {
    isDesktop: isDesktopShell,
    course: () => page().currentCourse,
    localSession: () => page().localSessionRef.current,
    setLocalSession: (session) => page().setLocalSession(session),
    media: () => {
      const media = page().media;
      return {
        lessonStream: media.lessonStream,
        lessonRecorder: media.lessonRecorder,
        recordingPaused: media.recordingPaused,
        recordingStopped: media.recordingStopped,
        recordingHalted: media.recordingHalted,
        recordingSilent: media.recordingSilent,
        videoOffRequested: media.videoOffRequested,
        recordingActive: () => page().media.recordingActive,
        setRecordingActive: (active) => media.setRecordingActive(active),
        recordingDisabled: () => page().media.recordingDisabled,
        setRecordingDisabled: (disabled) => media.setRecordingDisabled(disabled),
        setCameraOverlayHidden: (hidden) => media.setCameraOverlayHidden(hidden),
        setLessonStreamReady: (ready) => media.setLessonStreamReady(ready),
        cameraOn: () => page().media.cameraOn,
        micOn: () => page().media.micOn,
        touch: () => media.touch(),
      };
    },
    startRecording: (stream, options) => startSegmentedRecording(stream, options),
    desktopChunkSink: () => {
      const given = sink();
      if (given) return given();
      const { currentCourse, localSessionRef } = page();
      if (!isDesktopShell() || !currentCourse) return null;
      // Without a lesson database there is no session to name the file by: the lesson's start names it, so the
      // recording still goes to disk as it comes instead of into memory.
      const fileId =
        localSessionRef.current?.id ?? `lesson-${Date.parse(page().clock.lessonStartedAt.current) || Date.now()}`;
      return lessonVideoSink(currentCourse.course_id, fileId);
    },
    listSegments,
    putSegment,
    buildSegmentRecord,
    pupil: () => lessonOwner(useAppStore.getState().student),
    putLessonPreference: (preference) => putLessonPreference(preference),
    keepNoVideoMark: (choice) => void keepNoVideoMark(choice, Date.now()),
    putLocalSession,
    preferenceExpiry: lessonPreferenceExpiry,
    markDirty: () => page().autosave.markDirty(),
    setStatus: (text) => page().setLessonStatusText(text),
    statusText: () => page().lessonStatusText,
    showClassNotice: (text, ms) => page().showClassNotice(text, ms),
    showAlert: (message, title) => page().showAlert(message, title),
    now: () => Date.now(),
    setTimeout: (fn, ms) => void window.setTimeout(fn, ms),
    log,
  };
}

export function useLessonVideo(
  lesson: ClassroomLesson,
  desktopChunkSink: (() => DesktopChunkSink | null) | null = null,
): LessonVideoActions {
  const latest = useRef({ lesson, desktopChunkSink });
  useLayoutEffect(() => {
    latest.current = { lesson, desktopChunkSink };
  });
  // Made on first use, from an event or an effect: the page's values are read only then.
  const held = useRef<LessonVideoActions | null>(null);
  const get = useCallback(
    () =>
      (held.current ??= createLessonVideoActions(
        pageVideoDeps(
          () => latest.current.lesson,
          () => latest.current.desktopChunkSink,
        ),
      )),
    [],
  );
  const actions = useMemo<LessonVideoActions>(
    () => ({
      startLessonRecording: (stream) => get().startLessonRecording(stream),
      pauseLessonRecording: () => get().pauseLessonRecording(),
      resumeLessonRecording: () => get().resumeLessonRecording(),
      disableRecordingForLesson: () => get().disableRecordingForLesson(),
      flushRecording: () => get().flushRecording(),
    }),
    [get],
  );

  // The moments the autosave cannot wait are the video's too: a hidden or left page stores the running segment,
  // and a reload for a new version waits for that write as it waits for the lesson's last save.
  useEffect(() => browserEnvironment.onUrgentSave(() => actions.flushRecording()), [actions]);

  return actions;
}

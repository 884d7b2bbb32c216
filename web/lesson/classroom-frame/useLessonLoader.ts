// Loads the lesson of a classroom route once: the session to resume or a new one, today's courses, the chosen
// course and its clock. The page mounts a fresh loader for every course id, so a route change or leaving the
// page cancels this load; a cancelled load never touches the course list, the course choice or the clock.
import { useEffect, useState } from 'react';
import { loadTodayCourses } from '../../courses/api';
import { useAppStore } from '../../core/useAppStore';
import { getLessonPreference, latestOpenSessionForCourse, putLocalSession } from '../db/operations';
import {
  AUTOSAVE_UNAVAILABLE_PREFIX,
  loadLesson,
  type LessonLoadDeps,
  type LoadedLesson,
} from '../recovery/load-lesson';
import { videoFlags } from '../recovery/choose-course';

export interface LessonLoad extends LoadedLesson {
  /** Wall time the load finished, epoch ms. */
  loadedAt: number;
}

function pageDeps(isCancelled: () => boolean): LessonLoadDeps {
  return {
    latestOpenSessionForCourse,
    getLessonPreference: (courseId) => getLessonPreference(courseId),
    putLocalSession,
    loadTodayCourses,
    storedCourses: () => useAppStore.getState().todayCourses,
    setTodayCourses: (courses) => useAppStore.getState().setTodayCourses(courses),
    now: () => Date.now(),
    isCancelled,
    logWarning: (message, err) => console.warn(message, err),
  };
}

/** Null while loading. */
export function useLessonLoader(routeCourseId: string | undefined): LessonLoad | null {
  const [load, setLoad] = useState<LessonLoad | null>(null);
  useEffect(() => {
    let cancelled = false;
    loadLesson(
      routeCourseId,
      pageDeps(() => cancelled),
    ).then(
      (loaded) => {
        if (cancelled || !loaded) return;
        if (loaded.course) useAppStore.getState().setPersona(loaded.course.persona);
        setLoad({ ...loaded, loadedAt: Date.now() });
      },
      (err: unknown) => {
        // Not expected (every step catches its own failures), but the pupil must not face a spinner for
        // ever: the page opens without a lesson and says why nothing is saved.
        if (cancelled) return;
        console.error('课堂加载失败：', err);
        setLoad({
          course: null,
          session: null,
          autosaveUnavailableText: AUTOSAVE_UNAVAILABLE_PREFIX + (err instanceof Error ? err.message : String(err)),
          clock: null,
          checkpoint: null,
          video: videoFlags(null, false),
          loadedAt: Date.now(),
        });
      },
    );
    return () => {
      cancelled = true;
    };
  }, [routeCourseId]);
  return load;
}

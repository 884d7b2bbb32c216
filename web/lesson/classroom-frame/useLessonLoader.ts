// Loads the lesson of a classroom route: the session to resume or a new one, today's courses, the chosen
// course and its clock. The page mounts a fresh loader for every course id, so a route change or leaving the
// page cancels this load; a cancelled load never touches the course list, the course choice or the clock.
// A course page that loaded without its course loads again once the course turns up, carrying the board. A
// lesson open in another page is loaded again, afresh from the database, once that page lets it go.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { loadTodayCourses } from '../../courses/api';
import { useAppStore } from '../../core/useAppStore';
import { isDesktopShell } from '../../core/bridge';
import { withinStallLimit } from '../../account/stall-watch';
import { DRAFT_SYNC_STALL_MS, DRAFT_SYNC_STALL_TEXT } from '../autosave/phases';
import {
  deleteSegmentsById,
  getLessonPreference,
  getLocalSession,
  latestOpenSessionForCourse,
  listLocalSessions,
  listSegments,
  putLocalSession,
} from '../db/operations';
import { pageClosings } from '../db/closings-in-page';
import { sentSegments, videoInRecord } from '../media/submission';
import { recordVideoOf } from '../media/record-video';
import type { LocalLessonSession } from '../db/records';
import { readNoVideoMark } from '../db/no-video-mark';
import { submittedRecordOf } from '../drafts/http';
import {
  AUTOSAVE_UNAVAILABLE_PREFIX,
  loadLesson,
  type CarriedBoard,
  type LessonLoadDeps,
  type LoadedLesson,
} from '../recovery/load-lesson';
import { videoFlags } from '../recovery/choose-course';
import { lessonLockName } from '../recovery/lesson-ownership';
import { lessonOwner } from '../recovery/owner';
import { pageLessonOwnership } from '../recovery/page-ownership';

export interface LessonLoad extends LoadedLesson {
  /** Wall time the load finished, epoch ms. */
  loadedAt: number;
  /** 0 for the route's first load, 1 for the load that a course turning up started. */
  generation: number;
}

const noBoard = (): CarriedBoard => ({ strokes: [], assets: [] });
/**
 * Asked under the lesson's own key, watched like a draft synchronisation so that a stalled link cannot hold the
 * load. The desktop's draft command cannot tell a submitted record apart, so there nothing is asked.
 */
function recordOfLesson(session: LocalLessonSession): Promise<string | null> {
  if (isDesktopShell()) return Promise.resolve(null);
  return withinStallLimit(DRAFT_SYNC_STALL_MS, DRAFT_SYNC_STALL_TEXT, (signal, watch) =>
    submittedRecordOf({
      courseId: session.courseId,
      idempotencyKey: session.id,
      checkpoint: session.checkpoint,
      signal,
      watch,
    }),
  );
}

function pageDeps(isCancelled: () => boolean): LessonLoadDeps {
  const studentId = lessonOwner(useAppStore.getState().student);
  return {
    studentId,
    latestOpenSessionForCourse,
    ownLesson: (courseId) => pageLessonOwnership().own(lessonLockName(studentId, courseId)),
    listLocalSessions,
    recordOfLesson,
    getLessonPreference: (courseId, pupil) => getLessonPreference(courseId, pupil),
    noVideoMark: (courseId, pupil) => readNoVideoMark(courseId, pupil, Date.now()),
    putLocalSession,
    loadTodayCourses,
    storedCourses: () => useAppStore.getState().todayCourses,
    setTodayCourses: (courses) => useAppStore.getState().setTodayCourses(courses),
    now: () => Date.now(),
    isCancelled,
    logWarning: (message, err) => console.warn(message, err),
    closings: {
      store: () => pageClosings.store({ getLocalSession, putLocalSession }),
      read: pageClosings.read,
      keep: pageClosings.keep,
      freeSpace: async (closed) => {
        const sent = sentSegments(closed, await listSegments(closed.id));
        // Only a video the cloud's record names leaves this computer; a check that fails keeps it.
        if (sent.length > 0 && (await videoInRecord(closed, closed.serverRecordId, recordVideoOf)))
          await deleteSegmentsById(sent.map((s) => s.id));
      },
    },
  };
}

export interface LessonLoader {
  /** Null while the first load runs; a reload keeps showing the previous load until it is done. */
  load: LessonLoad | null;
  /** Loads the route's lesson again, adding what `carriedBoard` reads then to its board. */
  reload: (carriedBoard: () => CarriedBoard) => void;
}

export function useLessonLoader(routeCourseId: string | undefined): LessonLoader {
  const navigate = useNavigate();
  // Read when the load ends: a router may hand out a new navigate function with every location, and a new
  // one must not start the load again.
  const navigateRef = useRef(navigate);
  useLayoutEffect(() => {
    navigateRef.current = navigate;
  });
  const [load, setLoad] = useState<LessonLoad | null>(null);
  const [request, setRequest] = useState<{ generation: number; carriedBoard?: () => CarriedBoard }>({
    generation: 0,
  });
  useEffect(() => {
    let cancelled = false;
    const leaving = new AbortController();
    const { generation, carriedBoard } = request;
    const deps = pageDeps(() => cancelled);
    loadLesson(routeCourseId, deps, { carriedBoard }).then(
      (loaded) => {
        if (cancelled || !loaded) return;
        if (loaded.resumeRoute) {
          // The open lesson's own route resumes it, and the address says which lesson this is.
          void navigateRef.current(loaded.resumeRoute, { replace: true });
          return;
        }
        if (loaded.openElsewhere && loaded.course) {
          // What that page stored goes on from where it left off, so nothing of this load is kept.
          pageLessonOwnership().waitFor(lessonLockName(deps.studentId, loaded.course.course_id), leaving.signal, () =>
            setRequest((current) => ({ generation: current.generation + 1, carriedBoard: noBoard })),
          );
        }
        if (loaded.course) useAppStore.getState().setPersona(loaded.course.persona);
        setLoad({ ...loaded, loadedAt: Date.now(), generation });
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
          generation,
        });
      },
    );
    return () => {
      cancelled = true;
      leaving.abort();
    };
  }, [routeCourseId, request]);
  const reload = useCallback((carriedBoard: () => CarriedBoard) => {
    setRequest((current) => ({ generation: current.generation + 1, carriedBoard }));
  }, []);
  return { load, reload };
}

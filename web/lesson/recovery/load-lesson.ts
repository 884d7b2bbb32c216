// Opening a lesson: find the session to resume, refresh today's courses, choose the course, create or
// update the local session, and set the clock. Every outside call is injected; the page applies the
// result. After each await the sequence asks whether the page still wants it (the route changed or the
// page left) and stops before it touches the course list, the course choice or the clock.
import type { CourseInfo } from '../../courses/types';
import { completeCheckpoint } from '../checkpoint/complete';
import type { LessonCheckpoint } from '../checkpoint/records';
import { restoreLessonClock, type RestoredClock } from '../clock/restore-clock';
import type { LessonPreference, LocalLessonSession } from '../db/records';
import { newLocalSession } from '../db/sessions';
import { isStorageFull } from '../db/write-failure';
import { mayRemakeLostDraft } from '../drafts/lost-draft';
import { closedAsRecorded, hasUnfinishedEnd, unfinishedEnds } from '../end/unfinished-end';
import { choiceAppliesTo, needsLessonsToTie } from './preference-owner';
import { chooseLessonCourse, endedCourse, isSubmittedLesson, videoFlags, type VideoFlags } from './choose-course';

export const AUTOSAVE_UNAVAILABLE_PREFIX = '自动保存不可用：';

export interface LessonLoadDeps {
  /** The signed-in pupil (`lessonOwner`): only their own lessons, and lessons of no one yet, are resumed. */
  studentId: string;
  latestOpenSessionForCourse: (courseId: string, studentId: string) => Promise<LocalLessonSession | null>;
  /** True once this page owns the course's lesson; false while another page of it has it (`LessonOwnership`). */
  ownLesson: (courseId: string) => Promise<boolean>;
  /** Every lesson stored on this device, of every course and day. */
  listLocalSessions: () => Promise<LocalLessonSession[]>;
  /**
   * The record id when the cloud holds this lesson's record already (asked under its idempotency key); null when
   * it does not, or when this form cannot ask. Rejects when the cloud cannot be reached.
   */
  recordOfLesson: (session: LocalLessonSession) => Promise<string | null>;
  /** The pupil's own choice for the course, else one an earlier version stored for the course (no `studentId`). */
  getLessonPreference: (courseId: string, studentId: string) => Promise<LessonPreference | null>;
  /** The pupil's "本节不录像" kept outside the database when it could not be stored there; null when none. */
  noVideoMark: (courseId: string, studentId: string) => LessonPreference | null;
  putLocalSession: (session: LocalLessonSession) => Promise<void>;
  loadTodayCourses: () => Promise<CourseInfo[]>;
  /** The store's list, used when the fresh one cannot be had. */
  storedCourses: () => CourseInfo[];
  setTodayCourses: (courses: CourseInfo[]) => void;
  now: () => number;
  /** True once the route's course id changed or the page left. */
  isCancelled: () => boolean;
  logWarning: (message: string, err: unknown) => void;
  /**
   * Lessons the cloud took whose closing this computer could not store (a full disk), as the page holds them:
   * `store` writes them once a write goes through, `read` gives a stored lesson as the page knows it, `keep` takes
   * one more, and `freeSpace` deletes the segments of a closed lesson that the cloud holds.
   */
  closings?: {
    store: () => Promise<void>;
    read: (stored: LocalLessonSession) => LocalLessonSession;
    keep: (closed: LocalLessonSession) => void;
    freeSpace: (closed: LocalLessonSession) => Promise<void>;
  };
}

export interface LoadedLesson {
  /** The page's copy of the course; null gives the waiting layout. */
  course: CourseInfo | null;
  session: LocalLessonSession | null;
  autosaveUnavailableText: string;
  /** Only with a course. */
  clock: RestoredClock | null;
  /** What the page restores its lists from (strokes, assets, dialogue, transcript, marks, counters). */
  checkpoint: LessonCheckpoint | null;
  video: VideoFlags;
  /**
   * On "/classroom": the course in class has an unclosed session, which its own route resumes. The page
   * takes that route (replacing "/classroom") instead of showing this load.
   */
  resumeRoute?: string;
  /**
   * Another page has this course's lesson open: this page shows so and neither records nor stores anything of
   * it (no session, clock or board) until it owns the lesson and loads it again.
   */
  openElsewhere?: boolean;
}

/** Strokes and assets drawn on the board while the page waited for its course. */
export interface CarriedBoard {
  strokes: LessonCheckpoint['strokes'];
  assets: LessonCheckpoint['assets'];
}

export interface LoadOptions {
  /** Read once the lesson is ready: what the waiting board holds, added to the lesson's own board. */
  carriedBoard?: () => CarriedBoard;
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** Reads of the open lesson tried at once before the read counts as failed (a database may fail once). */
export const OPEN_SESSION_READ_ATTEMPTS = 3;

/**
 * The course's open lesson; rejects with the last failure once every attempt failed. A failed read is no "none": a
 * lesson made then would be a second open lesson of the course and hide the first, with its board, its failed end
 * or its video.
 */
async function readOpenSession(courseId: string, deps: LessonLoadDeps): Promise<LocalLessonSession | null> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await deps.latestOpenSessionForCourse(courseId, deps.studentId);
    } catch (err) {
      if (attempt >= OPEN_SESSION_READ_ATTEMPTS || deps.isCancelled()) throw err;
    }
  }
}

export const LOAD_LOG = {
  recordUnknown: '查询课堂记录是否已提交失败：',
  closeFailed: '关闭已提交的本地课堂失败：',
} as const;

/**
 * A lesson whose end did not hear back may have reached the cloud all the same (the record committed, its answer
 * lost or cut off): when the cloud holds its record, the local lesson is closed as submitted, and no "结束" makes a
 * second one. Resolves with the closed session, or null when the lesson is still to be ended or nobody can tell.
 */
async function closeIfRecorded(session: LocalLessonSession, deps: LessonLoadDeps): Promise<LocalLessonSession | null> {
  // The key is asked under the signed-in pupil's token, and asking may make a draft under it: only about a lesson
  // that names them and whose draft, if any, is theirs.
  if (!mayRemakeLostDraft(session, deps.studentId)) return null;
  // A lesson open in another page is that page's to close: a write from here would cross its own.
  if (!(await deps.ownLesson(session.courseId))) return null;
  let recordId: string | null;
  try {
    recordId = await deps.recordOfLesson(session);
  } catch (err) {
    deps.logWarning(LOAD_LOG.recordUnknown, err);
    return null;
  }
  if (!recordId) return null;
  const closed = closedAsRecorded(session, recordId, deps.now());
  try {
    await deps.putLocalSession(closed);
  } catch (err) {
    deps.logWarning(LOAD_LOG.closeFailed, err);
    if (!deps.closings) return null;
    // The record is in all the same: the lesson is closed in the page. What the cloud holds of its video makes
    // room for the closing, which is then stored, or kept for the next write that goes through.
    try {
      await deps.closings.freeSpace(closed);
      await deps.putLocalSession(closed);
    } catch {
      deps.closings.keep(closed);
    }
  }
  return closed;
}

/**
 * The pupil's newest stored lesson whose end is still to be finished, of whatever course and day: a lesson of
 * yesterday is found although its course has left today's list, and opens from its own copy of the course.
 */
async function findUnfinishedEnd(
  courses: readonly CourseInfo[],
  deps: LessonLoadDeps,
): Promise<LocalLessonSession | null> {
  let sessions: LocalLessonSession[];
  try {
    sessions = await deps.listLocalSessions();
  } catch {
    return null;
  }
  const read = deps.closings?.read;
  if (read) sessions = sessions.map(read);
  for (const session of unfinishedEnds(sessions, deps.studentId)) {
    if (deps.isCancelled()) return null;
    if (await closeIfRecorded(session, deps)) continue;
    const listed = courses.find((c) => c.course_id === session.courseId);
    // Recorded by today's list, and the cloud could not say whether by this lesson: it would only open as ended.
    if (listed ? listed.has_record === true : !session.courseSnapshot) continue;
    return session;
  }
  return null;
}

/** Resolves null when the page no longer wants this lesson. */
export async function loadLesson(
  routeCourseId: string | undefined,
  deps: LessonLoadDeps,
  options: LoadOptions = {},
): Promise<LoadedLesson | null> {
  let unavailable = '';
  let resumed: LocalLessonSession | null = null;
  // A closing this computer could not store goes first: it is what tells which lesson is still open.
  await deps.closings?.store();
  if (deps.isCancelled()) return null;
  // The open lesson could not be read: none is made, and the lesson runs without saving until a load reads it.
  let readFailed = false;
  if (routeCourseId) {
    try {
      resumed = await readOpenSession(routeCourseId, deps);
      if (resumed && deps.closings) resumed = deps.closings.read(resumed);
    } catch (err) {
      readFailed = true;
      unavailable = AUTOSAVE_UNAVAILABLE_PREFIX + errorText(err);
    }
    if (deps.isCancelled()) return null;
    if (resumed && hasUnfinishedEnd(resumed)) {
      // Closed as submitted, it opens as ended below.
      resumed = (await closeIfRecorded(resumed, deps)) ?? resumed;
      if (deps.isCancelled()) return null;
    }
  }

  let courses: CourseInfo[];
  try {
    courses = await deps.loadTodayCourses();
    if (deps.isCancelled()) return null;
    deps.setTodayCourses(courses);
  } catch {
    if (deps.isCancelled()) return null;
    courses = deps.storedCourses();
  }

  let course = chooseLessonCourse(routeCourseId, courses, resumed);
  if (!course && !routeCourseId) {
    // No lesson in class: one whose "结束" did not reach the cloud is still to be ended, after class too.
    const unfinished = await findUnfinishedEnd(courses, deps);
    if (deps.isCancelled()) return null;
    if (unfinished) {
      return {
        course: courses.find((c) => c.course_id === unfinished.courseId) ?? unfinished.courseSnapshot ?? null,
        session: unfinished,
        autosaveUnavailableText: unavailable,
        clock: null,
        checkpoint: null,
        video: videoFlags(unfinished, false),
        resumeRoute: `/classroom/${unfinished.courseId}`,
      };
    }
  }
  if (!course) {
    return {
      course: null,
      session: null,
      autosaveUnavailableText: unavailable,
      clock: null,
      checkpoint: null,
      video: videoFlags(null, false),
    };
  }

  // A restart, a reload or a crash lands on "/classroom": the lesson in class that is still open goes on
  // under its own session (same draft key, strokes, clock and dialogue) instead of starting again empty.
  if (!routeCourseId && course.has_record !== true) {
    let open: LocalLessonSession | null = null;
    try {
      open = await readOpenSession(course.course_id, deps);
    } catch (err) {
      readFailed = true;
      unavailable = AUTOSAVE_UNAVAILABLE_PREFIX + errorText(err);
    }
    if (deps.isCancelled()) return null;
    if (open) {
      return {
        course,
        session: open,
        autosaveUnavailableText: unavailable,
        clock: null,
        checkpoint: null,
        video: videoFlags(open, false),
        resumeRoute: `/classroom/${course.course_id}`,
      };
    }
  }

  const submitted = isSubmittedLesson(course, resumed);
  if (submitted) {
    course = endedCourse(course);
    resumed = null;
  }

  if (!submitted) {
    // Nothing of the lesson is written before the page owns it: not the new session, the claim or the mark.
    const owned = await deps.ownLesson(course.course_id);
    if (deps.isCancelled()) return null;
    if (!owned) {
      return {
        course,
        session: null,
        autosaveUnavailableText: '',
        clock: null,
        checkpoint: null,
        video: videoFlags(null, false),
        openElsewhere: true,
      };
    }
  }

  let preferenceNoVideo = false;
  if (!submitted) {
    try {
      const preference = await deps.getLessonPreference(course.course_id, deps.studentId);
      // An earlier version's choice is the pupil's only when their lesson was the one running then; when the
      // lessons cannot be read it is nobody's.
      const lessons = needsLessonsToTie(preference) ? await deps.listLocalSessions().catch(() => []) : [];
      preferenceNoVideo = choiceAppliesTo(preference, deps.studentId, lessons);
    } catch (err) {
      deps.logWarning('读取本节录像偏好失败：', err);
    }
    if (deps.isCancelled()) return null;
    preferenceNoVideo ||= deps.noVideoMark(course.course_id, deps.studentId) !== null;
  }

  let session = resumed;
  if (!session && !submitted && !readFailed) {
    const created = newLocalSession({ course, studentId: deps.studentId, now: deps.now() });
    const fresh = preferenceNoVideo ? { ...created, recordingDisabledForLesson: true } : created;
    try {
      await deps.putLocalSession(fresh);
      session = fresh;
    } catch (err) {
      // On a full disk the lesson runs from the page, its draft in the cloud; the autosave's badge says so.
      if (isStorageFull(err)) session = fresh;
      else unavailable = AUTOSAVE_UNAVAILABLE_PREFIX + errorText(err);
    }
    if (deps.isCancelled()) return null;
  } else if (session) {
    // A lesson of no one yet becomes the pupil's who opened it, so that it never opens for another.
    const claim = !session.studentId && deps.studentId !== '';
    const markNoVideo = preferenceNoVideo && session.recordingDisabledForLesson !== true;
    if (claim || markNoVideo) {
      session = {
        ...session,
        ...(claim ? { studentId: deps.studentId } : {}),
        ...(markNoVideo ? { recordingDisabledForLesson: true, updatedAt: new Date(deps.now()).toISOString() } : {}),
      };
      try {
        await deps.putLocalSession(session);
      } catch (err) {
        deps.logWarning(markNoVideo ? '同步本节录像偏好到课堂草稿失败：' : '记录课堂所属学员失败：', err);
      }
      if (deps.isCancelled()) return null;
    }
  }

  const now = deps.now();
  const checkpoint = completeCheckpoint(session?.checkpoint, new Date(now).toISOString());
  // The clock comes from the lesson's own record: ink drawn while waiting does not make a fresh lesson a
  // resumed one.
  const clock = restoreLessonClock(checkpoint, course, now);
  const carried = submitted ? null : (options.carriedBoard?.() ?? null);
  return {
    course,
    session,
    autosaveUnavailableText: unavailable,
    clock,
    checkpoint: carried
      ? {
          ...checkpoint,
          strokes: [...checkpoint.strokes, ...carried.strokes],
          assets: [...checkpoint.assets, ...carried.assets],
        }
      : checkpoint,
    video: videoFlags(session, preferenceNoVideo),
  };
}

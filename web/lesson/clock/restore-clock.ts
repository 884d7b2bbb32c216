// Where the lesson clock starts when a lesson is opened. A lesson that already ran resumes its own time
// (the hours the page was closed do not count); a fresh lesson counts from the course's start, so a pupil
// who joins ten minutes late has a ten-minute lesson on the clock at once.
import type { CourseInfo } from '../../courses/types';
import { checkpointHasContent } from '../checkpoint/build';
import type { LessonCheckpoint } from '../checkpoint/records';

export interface RestoredClock {
  /** Lesson time at `now`. */
  elapsedMs: number;
  /** The lesson's start as saved in every checkpoint. */
  startedAt: string;
  /** Origin of the lesson clock: elapsed = now − clockBase. */
  clockBase: number;
}

export function restoreLessonClock(
  checkpoint: LessonCheckpoint,
  course: Pick<CourseInfo, 'start_time'> | null,
  now: number,
): RestoredClock {
  let elapsedMs = 0;
  let startedAt = checkpoint.startedAt;
  const courseStart = course ? new Date(course.start_time).getTime() : NaN;
  if (checkpointHasContent(checkpoint)) {
    elapsedMs = Math.max(0, checkpoint.elapsedMs);
  } else if (course && !Number.isNaN(courseStart)) {
    elapsedMs = Math.max(0, now - courseStart);
    startedAt = course.start_time;
  }
  return { elapsedMs, startedAt, clockBase: now - elapsedMs };
}

// What the classroom shows for a loaded lesson, worked out from the course, the page's "now" and the clock.
import { isInClassWindow } from '../../courses/model';
import type { CourseInfo } from '../../courses/types';
import { classEndMs, countdownText } from '../clock/class-time';

/**
 * The open course. On a course route the store's entry wins, so the course poll's fresher times apply; a
 * lesson the page opened as submitted stays the page's ended copy, whatever a stale list still says about it.
 * A page loaded without its course stays without one: a course that turns up later is loaded as a lesson
 * (`courseTurnedUp`), never shown bare, without a session, a clock or a save.
 */
export function currentLessonCourse(
  routeCourseId: string | undefined,
  todayCourses: readonly CourseInfo[],
  pageCourse: CourseInfo | null,
): CourseInfo | null {
  if (!routeCourseId || !pageCourse || pageCourse.has_record === true) return pageCourse;
  return todayCourses.find((course) => course.course_id === routeCourseId) ?? pageCourse;
}

/**
 * A course page that loaded without its course finds it in today's list (the course poll brought it): the
 * lesson must be loaded for it. Only the route's first load asks, so a load that fails again cannot loop.
 */
export function courseTurnedUp(
  routeCourseId: string | undefined,
  todayCourses: readonly CourseInfo[],
  pageCourse: CourseInfo | null,
  generation: number,
): boolean {
  if (!routeCourseId || pageCourse || generation > 0) return false;
  return todayCourses.some((course) => course.course_id === routeCourseId);
}

export interface LessonViewInput {
  course: CourseInfo | null;
  todayCourses: readonly CourseInfo[];
  /** The page's "now" for countdowns, refreshed every 30 s. */
  nowTick: number;
  /** The newest reading of the time, which the class window follows. */
  now: number;
}

/** The time left in class is not part of it: the time chip works it out from each reading of the lesson clock. */
export interface LessonView {
  inClass: boolean;
  countdown: string;
}

export function lessonView({ course, todayCourses, nowTick, now }: LessonViewInput): LessonView {
  const inClass = course !== null && isInClassWindow(course, now);
  return { inClass, countdown: countdownText({ inClass, course, todayCourses, nowTick }) };
}

/** The time chip outside the class window. */
export function outOfClassChipText(course: CourseInfo, countdown: string): string {
  if (course.has_record) return '课程已结束';
  return countdown || '未到上课时间';
}

/**
 * The next moment at which the course enters or leaves its class window after `now`, epoch ms; null when
 * neither lies ahead (no readable start, a course with a record, or a window already over).
 */
export function nextClassWindowChange(course: CourseInfo | null, now: number): number | null {
  if (!course || course.has_record === true) return null;
  const start = new Date(course.start_time).getTime();
  if (Number.isNaN(start)) return null;
  if (now < start) return start;
  const end = classEndMs(course);
  return !Number.isNaN(end) && now < end ? end : null;
}

// The classroom's countdowns: time left in the lesson, and the text of the countdown banner.
import { nextClassCountdown } from '../../courses/countdown';
import type { CourseInfo } from '../../courses/types';

const MINUTE_MS = 60_000;
export const LESSON_OVER_TEXT = '本节课已结束';
const NO_COURSES_TEXT = '暂无课程';

type ClassTimes = Pick<CourseInfo, 'start_time' | 'end_time' | 'duration_minutes'>;

/** The class end in epoch ms: `end_time` when it reads as a time, else the start plus its minutes. */
export function classEndMs(course: ClassTimes): number {
  if (course.end_time) {
    const end = new Date(course.end_time).getTime();
    if (!Number.isNaN(end)) return end;
  }
  return new Date(course.start_time).getTime() + Math.max(1, course.duration_minutes) * MINUTE_MS;
}

/** Never below 0; 0 as well when the course has no readable times. */
export function remainingMs(course: ClassTimes, now: number): number {
  const end = classEndMs(course);
  return Number.isNaN(end) ? 0 : Math.max(0, end - now);
}

export interface CountdownInput {
  inClass: boolean;
  course: CourseInfo | null;
  todayCourses: readonly CourseInfo[];
  nowTick: number;
}

export function countdownText({ inClass, course, todayCourses, nowTick }: CountdownInput): string {
  if (inClass) return '';
  if (!course) return nextClassCountdown(todayCourses, nowTick);
  const start = new Date(course.start_time).getTime();
  return start > nowTick ? nextClassCountdown([course], nowTick) : LESSON_OVER_TEXT;
}

export function showsCountdownBanner(text: string): boolean {
  return text !== '' && text !== NO_COURSES_TEXT;
}

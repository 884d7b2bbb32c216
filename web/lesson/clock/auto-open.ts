// While the classroom waits without a course, a lesson whose class window has begun opens by itself. The
// rule is checked whenever the page's "now" (refreshed every 30 s) or the course list changes, so a lesson
// opens at most 30 s after its window begins.
import { isInClassWindow } from '../../courses/model';
import type { CourseInfo } from '../../courses/types';

export interface AutoOpenInput {
  pageLoaded: boolean;
  hasCourse: boolean;
  routeCourseId: string | undefined;
  todayCourses: readonly CourseInfo[];
  nowTick: number;
}

/** The route to open with a replacing navigation, or null when the page stays as it is. */
export function autoOpenRoute(input: AutoOpenInput): string | null {
  if (!input.pageLoaded || input.hasCourse || input.routeCourseId) return null;
  const due = input.todayCourses.find((course) => isInClassWindow(course, input.nowTick));
  return due ? `/classroom/${due.course_id}` : null;
}

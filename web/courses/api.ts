// Today's lessons in both forms; the facade asks which form it runs in at the moment of the call.
import { apiRequest } from '../account/cloud';
import { invokeCommand, isDesktopShell } from '../core/bridge';
import { mapCourseList } from './model';
import type { CourseInfo } from './types';

/** The native side answers the cloud's list as JSON text; text that is not JSON fails with the parse error. */
export async function todayCoursesCommand(): Promise<CourseInfo[]> {
  const text = await invokeCommand<string>('today_courses');
  return mapCourseList(JSON.parse(text));
}

export async function todayCoursesHttp(): Promise<CourseInfo[]> {
  return mapCourseList(await apiRequest('/student/today-courses'));
}

export function loadTodayCourses(): Promise<CourseInfo[]> {
  return isDesktopShell() ? todayCoursesCommand() : todayCoursesHttp();
}

// Which course a classroom route opens, and whether it is already submitted.
import type { CourseInfo } from '../../courses/types';
import type { LocalLessonSession } from '../db/records';

/**
 * With a course id in the route: that course from today's list, else the resumed session's copy of it (the
 * lesson resumes without a fresh list). Without one: the first course now in class.
 */
export function chooseLessonCourse(
  routeCourseId: string | undefined,
  todayCourses: readonly CourseInfo[],
  resumed: LocalLessonSession | null,
): CourseInfo | null {
  if (routeCourseId) {
    return todayCourses.find((c) => c.course_id === routeCourseId) ?? resumed?.courseSnapshot ?? null;
  }
  return todayCourses.find((c) => c.status === 'in-class') ?? null;
}

export function isSubmittedLesson(course: CourseInfo, resumed: LocalLessonSession | null): boolean {
  return course.has_record === true || resumed?.serverSubmissionStatus === 'submitted';
}

/** A submitted lesson opens as ended. */
export function endedCourse(course: CourseInfo): CourseInfo {
  return { ...course, has_record: true, status: 'ended' };
}

export interface VideoFlags {
  recordingDisabled: boolean;
  recordingStopped: boolean;
  cameraOverlayHidden: boolean;
  recordingHalted: boolean;
}

/** No video when the session or the course's lesson preference says so; a paused session stays halted. */
export function videoFlags(session: LocalLessonSession | null, preferenceNoVideo: boolean): VideoFlags {
  const noVideo = session?.recordingDisabledForLesson === true || preferenceNoVideo;
  return {
    recordingDisabled: noVideo,
    recordingStopped: noVideo,
    cameraOverlayHidden: noVideo,
    recordingHalted: noVideo || session?.status === 'paused',
  };
}

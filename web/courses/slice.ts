// The courses' part of the app store: today's lessons as last loaded.
import type { CourseInfo } from './types';

export interface CoursesSlice {
  todayCourses: CourseInfo[];
  setTodayCourses: (courses: CourseInfo[]) => void;
}

export function createCoursesSlice(set: (partial: Partial<CoursesSlice>) => void): CoursesSlice {
  return {
    todayCourses: [],
    setTodayCourses: (todayCourses) => set({ todayCourses }),
  };
}

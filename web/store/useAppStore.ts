// The one app store, composed of the features' slices. It lives as long as the page and is never
// persisted. Components select single fields or actions; other code reads `useAppStore.getState()`.
import { create } from 'zustand';
import { createAccountSlice, type AccountSlice } from '../account/slice';
import { createCoursesSlice, type CoursesSlice } from '../courses/slice';
import { createLessonSlice, type LessonSlice } from '../lesson/slice';

export type AppState = AccountSlice & CoursesSlice & LessonSlice;

export const useAppStore = create<AppState>()((set) => ({
  ...createAccountSlice(set),
  ...createCoursesSlice(set),
  ...createLessonSlice(set),
}));

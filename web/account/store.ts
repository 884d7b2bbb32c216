// The one app store: who is signed in, whether the session is known yet, today's lessons and the
// persona in force. It lives as long as the page and is never persisted.
import { create } from 'zustand';
import type { CourseInfo, PersonaKey } from '../courses/types';
import { loadSession } from '../shell/facades';
import type { Settings, StudentInfo } from './types';

export interface AppState {
  settings: Settings | null;
  student: StudentInfo | null;
  ready: boolean;
  todayCourses: CourseInfo[];
  completedLessonCount: number;
  persona: PersonaKey;
  setStudent: (student: StudentInfo | null) => void;
  setTodayCourses: (courses: CourseInfo[]) => void;
  setPersona: (persona: PersonaKey) => void;
  init: () => Promise<void>;
}

export const useAppStore = create<AppState>((set) => ({
  settings: null,
  student: null,
  ready: false,
  todayCourses: [],
  completedLessonCount: 0,
  persona: '小穗',
  setStudent: (student) => set({ student }),
  setTodayCourses: (todayCourses) => set({ todayCourses }),
  setPersona: (persona) => set({ persona }),
  init: async () => {
    try {
      const { settings, student } = await loadSession();
      set({ settings, student, ready: true });
    } catch (err) {
      // The gate must not wait for ever: an unknown session is a signed-out one.
      set({ ready: true });
      throw err;
    }
  },
}));

// The one app store: who is signed in, whether the session is known yet, today's lessons and the persona in
// force. It lives as long as the page and is never persisted. Components select single fields or actions; other
// code reads `useAppStore.getState()`. It sits below every feature, so it holds plain state and setters only: how
// the session is loaded belongs to the account, and the app root hands that loader to `init`.
import { create } from 'zustand';
import type { Settings, StudentInfo } from '../account/types';
import type { CourseInfo, PersonaKey } from '../courses/types';

/** What the session load at start yields. */
export interface StartSession {
  settings: Settings | null;
  student: StudentInfo | null;
}

export interface AppState {
  /** The desktop settings read at start; null in the browser. Nothing reads it after the start. */
  settings: Settings | null;
  student: StudentInfo | null;
  /** False until the session load at start has finished, whether it worked or not. */
  ready: boolean;
  todayCourses: CourseInfo[];
  /** Shown as the level in the classroom header; nothing in this program raises it yet. */
  completedLessonCount: number;
  /** Starts as 小穗 at every start; a lesson sets it from its course and the switcher changes it. */
  persona: PersonaKey;
  setStudent: (student: StudentInfo | null) => void;
  setTodayCourses: (courses: CourseInfo[]) => void;
  setPersona: (persona: PersonaKey) => void;
  /** Loads the session once at start through the given loader; the app root calls it. */
  init: (loadSession: () => Promise<StartSession>) => Promise<void>;
}

export const useAppStore = create<AppState>()((set) => ({
  settings: null,
  student: null,
  ready: false,
  todayCourses: [],
  completedLessonCount: 0,
  persona: '小穗',
  setStudent: (student) => set({ student }),
  setTodayCourses: (todayCourses) => set({ todayCourses }),
  setPersona: (persona) => set({ persona }),
  init: async (loadSession) => {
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

// The lesson's part of the app store: the persona in force and the pupil's count of completed lessons.
import type { PersonaKey } from '../courses/types';

export interface LessonSlice {
  /** Shown as the level in the classroom header; nothing in this program raises it yet. */
  completedLessonCount: number;
  /** Starts as 小穗 at every start; a lesson sets it from its course and the switcher changes it. */
  persona: PersonaKey;
  setPersona: (persona: PersonaKey) => void;
}

export function createLessonSlice(set: (partial: Partial<LessonSlice>) => void): LessonSlice {
  return {
    completedLessonCount: 0,
    persona: '小穗',
    setPersona: (persona) => set({ persona }),
  };
}

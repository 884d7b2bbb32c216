// The account's part of the app store: who is signed in and whether the session is known yet.
import { loadSession } from './api';
import type { Settings, StudentInfo } from './types';

export interface AccountSlice {
  /** The desktop settings read at start; null in the browser. Nothing reads it after the start. */
  settings: Settings | null;
  student: StudentInfo | null;
  /** False until the session load at start has finished, whether it worked or not. */
  ready: boolean;
  setStudent: (student: StudentInfo | null) => void;
  /** Loads the session once at start; the app root calls it. */
  init: () => Promise<void>;
}

export function createAccountSlice(set: (partial: Partial<AccountSlice>) => void): AccountSlice {
  return {
    settings: null,
    student: null,
    ready: false,
    setStudent: (student) => set({ student }),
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
  };
}

// Lessons the cloud took whose closed state this computer could not store (a full disk). Until it is stored the
// lesson reads as open on this computer: the page keeps the closed lesson and stores it as soon as a write goes
// through again (the next local save, the next load), and reads a stored lesson through it meanwhile.
import type { LocalLessonSession } from './records';

export interface ClosingStore {
  getLocalSession: (id: string) => Promise<LocalLessonSession | null>;
  putLocalSession: (session: LocalLessonSession) => Promise<void>;
}

export interface ClosingsInPage {
  keep: (closed: LocalLessonSession) => void;
  /** The stored lesson as the page knows it: its closed copy while that waits to be stored. */
  read: (stored: LocalLessonSession) => LocalLessonSession;
  /** Stores every closing kept; one that still cannot be stored is kept for the next try. */
  store: (db: ClosingStore) => Promise<void>;
}

export function createClosingsInPage(): ClosingsInPage {
  const waiting = new Map<string, LocalLessonSession>();
  return {
    keep: (closed) => void waiting.set(closed.id, closed),
    read: (stored) => waiting.get(stored.id) ?? stored,
    async store(db) {
      for (const [id, closed] of [...waiting]) {
        try {
          // Closed meanwhile by another page, or by a later step of its own: that write is the newer one.
          const stored = await db.getLocalSession(id);
          if (stored?.status !== 'closed') await db.putLocalSession(closed);
          waiting.delete(id);
        } catch {
          // Still full: the next write tries again.
        }
      }
    },
  };
}

/** The page's own: one for the page's life, shared by the end, the load and the autosave. */
export const pageClosings = createClosingsInPage();

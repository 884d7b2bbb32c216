// Lessons the cloud took whose closed state this computer could not store (a full disk). Until it is stored the
// lesson reads as open on this computer: the page keeps the closed lesson and stores it as soon as a write goes
// through again (the next local save, the next load), and reads a stored lesson through it meanwhile. A small mark
// of the closing in the page's key-value stores, which the full disk does not refuse, carries it over a reload.
import { markStores } from './no-video-mark';
import type { LocalLessonSession } from './records';

const MARK_PREFIX = 'qz_lesson_closed:';

/** What closes a stored lesson as submitted: the fields the closing changed. */
type ClosingMark = Pick<
  LocalLessonSession,
  'status' | 'serverSubmissionStatus' | 'serverSubmittedAt' | 'serverRecordId'
>;

function markOf(closed: LocalLessonSession): ClosingMark {
  const { status, serverSubmissionStatus, serverSubmittedAt, serverRecordId } = closed;
  return { status, serverSubmissionStatus, serverSubmittedAt, serverRecordId };
}

function readMarks(stores: readonly Storage[]): Map<string, ClosingMark> {
  const marks = new Map<string, ClosingMark>();
  for (const store of stores) {
    try {
      for (let i = 0; i < store.length; i += 1) {
        const key = store.key(i);
        if (!key?.startsWith(MARK_PREFIX)) continue;
        const mark = JSON.parse(store.getItem(key) ?? 'null') as ClosingMark | null;
        if (mark?.status === 'closed') marks.set(key.slice(MARK_PREFIX.length), mark);
      }
    } catch {
      /* a store that cannot be read holds no mark for us */
    }
  }
  return marks;
}

function forEachStore(stores: readonly Storage[], act: (store: Storage) => void): void {
  for (const store of stores) {
    try {
      act(store);
    } catch {
      /* full or refused too */
    }
  }
}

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

export function createClosingsInPage(stores: () => readonly Storage[] = markStores): ClosingsInPage {
  const waiting = new Map<string, LocalLessonSession>();
  return {
    keep: (closed) => {
      waiting.set(closed.id, closed);
      const text = JSON.stringify(markOf(closed));
      forEachStore(stores(), (store) => store.setItem(MARK_PREFIX + closed.id, text));
    },
    read: (stored) => {
      const kept = waiting.get(stored.id);
      if (kept) return kept;
      const mark = readMarks(stores()).get(stored.id);
      return mark && stored.status !== 'closed' ? { ...stored, ...mark } : stored;
    },
    async store(db) {
      const marks = readMarks(stores());
      for (const id of new Set([...waiting.keys(), ...marks.keys()])) {
        try {
          // Closed meanwhile by another page, or by a later step of its own: that write is the newer one.
          const stored = await db.getLocalSession(id);
          const closed = waiting.get(id) ?? (stored ? { ...stored, ...marks.get(id)! } : null);
          if (closed && stored?.status !== 'closed') await db.putLocalSession(closed);
          waiting.delete(id);
          forEachStore(stores(), (store) => store.removeItem(MARK_PREFIX + id));
        } catch {
          // Still full: the next write tries again.
        }
      }
    },
  };
}

/** The page's own: one for the page's life, shared by the end, the load and the autosave. */
export const pageClosings = createClosingsInPage();

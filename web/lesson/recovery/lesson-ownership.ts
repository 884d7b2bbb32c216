// One page owns a lesson at a time. Two tabs of one lesson would both record into its segments (their numbers
// read once when each run starts) and both autosave their own copy of its session, so a tab left open would write
// a lesson back that the other ended. The page that owns it holds a lock named after the lesson for as long as it
// lives (the browser lets it go when the page closes, reloads or crashes); another page of the lesson records and
// writes nothing of it, and waits: once the lock is free it becomes the owner and loads the lesson afresh.
//
// The desktop has one window, and without the Web Locks API there is no second page to keep apart that this
// page could know of: then every lesson is the page's own.

/** The part of the browser's Web Locks API (`navigator.locks`) that the page uses. */
export interface LessonLocks {
  request(
    name: string,
    options: { ifAvailable?: boolean; signal?: AbortSignal },
    callback: (lock: unknown) => Promise<unknown> | unknown,
  ): Promise<unknown>;
}

export interface LessonOwnershipDeps {
  /** The lock manager at the moment of the call; null where lessons are not kept apart. */
  locks: () => LessonLocks | null;
  log: (message: string, error: unknown) => void;
}

export interface LessonOwnership {
  /** True once this page owns the lesson (at once when it does already); false while another page holds it. */
  own: (name: string) => Promise<boolean>;
  /**
   * Waits for a lesson that another page holds: `onOwned` runs once this page owns it. Ends the waiting when
   * `signal` aborts (the page left the lesson).
   */
  waitFor: (name: string, signal: AbortSignal, onOwned: () => void) => void;
}

export const LESSON_OWNERSHIP_LOG = {
  unavailable: '无法确认本节课是否已在其他窗口打开，按本窗口课堂继续：',
} as const;

/** The lock of one pupil's lesson of one course. */
export function lessonLockName(studentId: string, courseId: string): string {
  return `qz-lesson:${studentId}:${courseId}`;
}

export function createLessonOwnership(deps: LessonOwnershipDeps): LessonOwnership {
  const held = new Set<string>();
  // One question per lesson at a time: a second one while the first waits would find the lock taken by this page.
  const asking = new Map<string, Promise<boolean>>();
  // Held until the page goes: the promise a granted lock's callback answers never settles.
  const forever = () => new Promise<never>(() => undefined);

  function own(name: string): Promise<boolean> {
    const locks = deps.locks();
    if (!locks || held.has(name)) return Promise.resolve(true);
    let answer = asking.get(name);
    if (!answer) {
      answer = ask(locks, name).finally(() => asking.delete(name));
      asking.set(name, answer);
    }
    return answer;
  }

  async function ask(locks: LessonLocks, name: string): Promise<boolean> {
    try {
      return await new Promise<boolean>((resolve, reject) => {
        locks
          .request(name, { ifAvailable: true }, (lock) => {
            if (!lock) {
              resolve(false);
              return undefined;
            }
            held.add(name);
            resolve(true);
            return forever();
          })
          .catch(reject);
      });
    } catch (err) {
      // A page that cannot ask must not lock the pupil out of the lesson.
      deps.log(LESSON_OWNERSHIP_LOG.unavailable, err);
      return true;
    }
  }

  function waitFor(name: string, signal: AbortSignal, onOwned: () => void) {
    const locks = deps.locks();
    if (!locks) return;
    locks
      .request(name, { signal }, () => {
        // The page left the lesson as the lock came: another page may have it.
        if (signal.aborted) return undefined;
        held.add(name);
        onOwned();
        return forever();
      })
      .catch((err: unknown) => {
        if (!signal.aborted) deps.log(LESSON_OWNERSHIP_LOG.unavailable, err);
      });
  }

  return { own, waitFor };
}

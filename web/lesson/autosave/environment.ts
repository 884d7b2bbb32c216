// What the autosave needs from the page around it: timers, the network state, the moments at which a save cannot
// wait (the page is hidden or left, the network is back) and whether the pupil is drawing. Tests hand in their own.
import { penIsDown } from '../../whiteboard/pen';

export interface AutosaveTimers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

/** Starts a save that cannot wait; the promise ends with that save. */
export type UrgentSaveListener = () => void | Promise<void>;

// The page's open autosaves, so that a reload the app itself starts can wait for their last save; each with the
// question whether it still holds a change that no save has taken yet.
const urgentListeners = new Map<UrgentSaveListener, (() => boolean) | undefined>();

/**
 * Runs every open autosave's urgent save and waits for them, at most `limitMs`: a page that is about to reload
 * itself calls it first, since a save started only by the page-hide event may be cut off by the unload. A change
 * made while those saves ran (the pupil goes on drawing) takes one more round, until none is left or the time is up.
 */
export async function saveBeforeReload(limitMs = 3000): Promise<void> {
  if (urgentListeners.size === 0) return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let timedOut = false;
  const limit = new Promise<void>((resolve) => {
    timer = setTimeout(() => {
      timedOut = true;
      resolve();
    }, limitMs);
  });
  try {
    let round = [...urgentListeners.keys()];
    while (round.length > 0 && !timedOut) {
      const saves = round.map((listener) => Promise.resolve().then(listener));
      await Promise.race([Promise.allSettled(saves), limit]);
      // A save that settles at once must not have the rounds run back to back as microtasks: the page's own
      // work (the database write itself) and the limit's timer would never get their turn.
      if (timedOut) break;
      await Promise.race([new Promise<void>((resolve) => setTimeout(resolve, 0)), limit]);
      round = [...urgentListeners].filter(([, unsaved]) => unsaved?.() === true).map(([listener]) => listener);
    }
  } finally {
    clearTimeout(timer);
  }
}

export interface AutosaveEnvironment {
  /** Only an explicit "offline" counts; a browser that does not know is taken to be online. */
  isOnline: () => boolean;
  /**
   * Calls `listener` whenever a save must happen now; returns the function that stops it. `unsaved` tells whether
   * a change is still waiting for a save, so that a reload can save once more before it goes.
   */
  onUrgentSave: (listener: UrgentSaveListener, unsaved?: () => boolean) => () => void;
  /** Whether the pupil is drawing a stroke right now (none is taken to be drawn when not given). */
  penIsDown?: () => boolean;
}

export const windowTimers: AutosaveTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

export const browserEnvironment: AutosaveEnvironment = {
  isOnline: () => typeof navigator === 'undefined' || navigator.onLine !== false,
  penIsDown,
  onUrgentSave(listener, unsaved) {
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') void listener();
    };
    const onEvent = () => void listener();
    urgentListeners.set(listener, unsaved);
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('pagehide', onEvent);
    window.addEventListener('online', onEvent);
    return () => {
      urgentListeners.delete(listener);
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('pagehide', onEvent);
      window.removeEventListener('online', onEvent);
    };
  },
};

// What the autosave icon shows, as a store over the autosave's own state. A save at rest is over in a few
// milliseconds, locally and in the cloud, and took the icon through a spinner and back to where it was: every 5 s
// two repaints of the window (and the spinner's frames meanwhile) that nobody could see, which without a GPU cost as
// much as the lesson clock's every second. A busy phase is shown once it has lasted a moment; settled phases at once.
import type { DraftAutosaveState } from './phases';

/** How long a save or sync runs before the icon says so. */
export const BUSY_SHOW_DELAY_MS = 400;

export interface AutosaveStateSource {
  getState: () => DraftAutosaveState;
  subscribe: (listener: () => void) => () => void;
}

export interface ShownStateTimers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const isBusy = (state: DraftAutosaveState) => state.phase === 'saving' || state.phase === 'syncing';

/**
 * The state to show: the source's, except that a busy phase following a settled one is held back for `delayMs`
 * and dropped when the work ends before. Once a busy phase shows, the next phases show as they come. Changes made
 * in one go (one task, with its promise callbacks) show as their last.
 */
export function shownAutosaveState(
  source: AutosaveStateSource,
  timers: ShownStateTimers,
  delayMs = BUSY_SHOW_DELAY_MS,
): AutosaveStateSource {
  let shown = source.getState();
  let timer: unknown = null;
  let unsubscribe: (() => void) | null = null;
  const listeners = new Set<() => void>();

  const show = (state: DraftAutosaveState) => {
    if (state === shown) return;
    shown = state;
    for (const listener of listeners) listener();
  };
  const clearTimer = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  };
  // Looked at once the autosave's current step is over: a local save that ends and the sync that starts at once
  // are one change, from busy to busy, not a settled phase in between.
  let looking = false;
  const settle = () => {
    looking = false;
    if (!unsubscribe) return;
    const state = source.getState();
    if (!isBusy(state) || isBusy(shown)) {
      clearTimer();
      show(state);
      return;
    }
    timer ??= timers.setTimeout(() => {
      timer = null;
      const now = source.getState();
      if (isBusy(now)) show(now);
    }, delayMs);
  };
  const follow = () => {
    if (looking) return;
    looking = true;
    queueMicrotask(settle);
  };

  return {
    getState: () => shown,
    subscribe(listener) {
      listeners.add(listener);
      if (!unsubscribe) {
        unsubscribe = source.subscribe(follow);
        settle();
      }
      return () => {
        listeners.delete(listener);
        if (listeners.size > 0 || !unsubscribe) return;
        unsubscribe();
        unsubscribe = null;
        clearTimer();
      };
    },
  };
}

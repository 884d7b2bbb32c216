// What the autosave needs from the page around it: timers, the network state and the moments at which a
// save cannot wait (the page is hidden or left, the network is back). Tests hand in their own.

export interface AutosaveTimers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

export interface AutosaveEnvironment {
  /** Only an explicit "offline" counts; a browser that does not know is taken to be online. */
  isOnline: () => boolean;
  /** Calls `listener` whenever a save must happen now; returns the function that stops it. */
  onUrgentSave: (listener: () => void) => () => void;
}

export const windowTimers: AutosaveTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

export const browserEnvironment: AutosaveEnvironment = {
  isOnline: () => typeof navigator === 'undefined' || navigator.onLine !== false,
  onUrgentSave(listener) {
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') listener();
    };
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('pagehide', listener);
    window.addEventListener('online', listener);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('pagehide', listener);
      window.removeEventListener('online', listener);
    };
  },
};

// Timers of the tutor, passed in so that tests drive them with fake timers and the page uses the window's.

export interface TimerApi {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

export const windowTimers: TimerApi = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * Settles with the promise's value, or with null when `ms` passes first or the promise rejects. Never
 * rejects, and clears its timer as soon as the promise settles, so a fast answer leaves no timer behind.
 */
export function awaitWithTimeout<T>(
  promise: Promise<T>,
  ms: number,
  timers: TimerApi = windowTimers,
): Promise<T | null> {
  return new Promise<T | null>((resolve) => {
    let settled = false;
    const handle = timers.setTimeout(() => {
      if (settled) return;
      settled = true;
      resolve(null);
    }, ms);
    promise.then(
      (value) => {
        if (settled) return;
        settled = true;
        timers.clearTimeout(handle);
        resolve(value);
      },
      () => {
        if (settled) return;
        settled = true;
        timers.clearTimeout(handle);
        resolve(null);
      },
    );
  });
}

/**
 * Like the promise, but rejects with an Error carrying `message` when `ms` passes first. The promise itself
 * goes on; its later failure is swallowed here so it raises no unhandled-rejection report.
 */
export function withTimeLimit<T>(
  promise: Promise<T>,
  ms: number,
  message: string,
  timers: TimerApi = windowTimers,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let settled = false;
    const handle = timers.setTimeout(() => {
      if (settled) return;
      settled = true;
      reject(new Error(message));
    }, ms);
    promise.then(
      (value) => {
        if (settled) return;
        settled = true;
        timers.clearTimeout(handle);
        resolve(value);
      },
      (err: unknown) => {
        if (settled) return;
        settled = true;
        timers.clearTimeout(handle);
        reject(err);
      },
    );
  });
}

/** A pause of `ms` on the given timers. */
export function sleep(ms: number, timers: TimerApi = windowTimers): Promise<void> {
  return new Promise((resolve) => {
    timers.setTimeout(resolve, ms);
  });
}

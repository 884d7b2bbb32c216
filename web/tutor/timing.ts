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

/** The rejection of a call that its caller stopped, shaped like fetch's own. */
export function abortError(): DOMException {
  return new DOMException('AI 请求已取消', 'AbortError');
}

/**
 * Runs `call` with a signal that aborts it when `ms` passes (the call then rejects with an Error carrying
 * `message`) or when the caller's `signal` aborts (an AbortError). It rejects at that moment even when the call
 * itself pays no heed to its signal, so a request that stalls without failing holds nobody up.
 */
export function callWithin<T>(
  ms: number,
  message: string,
  call: (signal: AbortSignal) => Promise<T>,
  options: { signal?: AbortSignal; timers?: TimerApi } = {},
): Promise<T> {
  const { signal } = options;
  const timers = options.timers ?? windowTimers;
  if (signal?.aborted) return Promise.reject(abortError());
  const inner = new AbortController();
  return new Promise<T>((resolve, reject) => {
    let settled = false;
    const end = (): boolean => {
      if (settled) return false;
      settled = true;
      timers.clearTimeout(handle);
      signal?.removeEventListener('abort', onAbort);
      return true;
    };
    const stop = (failure: Error | DOMException) => {
      if (!end()) return;
      inner.abort();
      reject(failure);
    };
    const onAbort = () => stop(abortError());
    const handle = timers.setTimeout(() => stop(new Error(message)), ms);
    signal?.addEventListener('abort', onAbort, { once: true });
    let running: Promise<T>;
    try {
      running = call(inner.signal);
    } catch (err) {
      running = Promise.reject(err);
    }
    running.then(
      (value) => {
        if (end()) resolve(value);
      },
      (err: unknown) => {
        if (end()) reject(err);
      },
    );
  });
}

/** The promise, or an AbortError as soon as `signal` aborts; the promise itself goes on. */
export function untilAborted<T>(promise: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(abortError());
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (err: unknown) => {
        signal.removeEventListener('abort', onAbort);
        reject(err);
      },
    );
  });
}

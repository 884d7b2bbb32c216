// A cloud call is given up when it stops moving, not when it takes long: a lesson's draft with a large
// reference document is tens of megabytes, which a slow classroom uplink sends in minutes, while a connection
// that has quietly died must still end the call. The transport reports each sign of progress (bytes of the
// body handed on, bytes of the answer in); the call fails once none has come for the limit.

export interface StallTimers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const globalTimers: StallTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** What a transport tells the watch of a running call. */
export interface StallWatch {
  /**
   * The call moved: the limit counts again from now. `bodyBytes`, where the transport knows it, is the size of the
   * request body on its way: from then on the limit also allows for that much of it lying in the network's buffers.
   */
  progress: (bodyBytes?: number) => void;
  /**
   * The transport bounds its own stalls where the page cannot see the bytes move (the desktop's native
   * call, which gives up on a stalled connection by itself): the page's watch stands down for this call.
   */
  standDown: () => void;
}

/** The usual limit: this long without any progress ends a call. */
export const STALL_LIMIT_MS = 30_000;

/** The slowest uplink still worth waiting for (about 1 Mbit/s). */
export const SLOWEST_UPLINK_BYTES_PER_SECOND = 128 * 1024;

/**
 * The most of a request body that may sit in the buffers between the page and the cloud, out of the page's sight:
 * the engine counts a byte as sent once the system's socket takes it, and Linux grows a socket's send buffer to
 * 4 MiB by default, the receiving side's as far again. Those bytes still drain at the uplink's pace, with no sign
 * the page can see: the last of a large body went into the buffers half a minute before the cloud had it all
 * over a 2 Mbit/s link, and between two signs of its progress a few megabytes went by.
 */
export const BUFFERED_BODY_MAX_BYTES = 8 * 1024 * 1024;

/** What the limit adds for a request body of `bodyBytes`: its buffered share drained at the slowest uplink. */
export function bufferedBodyAllowanceMs(bodyBytes: number): number {
  const buffered = Math.min(Math.max(0, bodyBytes), BUFFERED_BODY_MAX_BYTES);
  return Math.ceil((buffered * 1000) / SLOWEST_UPLINK_BYTES_PER_SECOND);
}

/**
 * Runs `call` under a stall watch: it gets a signal that aborts once `limitMs` pass without progress, and
 * the watch to report progress on. A stall fails the call with `text` at once, whether or not the
 * transport still answers the abort; any failure of the call's own before that is passed on unchanged.
 */
export function withinStallLimit<T>(
  limitMs: number,
  text: string,
  call: (signal: AbortSignal, watch: StallWatch) => Promise<T>,
  timers: StallTimers = globalTimers,
): Promise<T> {
  const controller = new AbortController();
  return new Promise<T>((resolve, reject) => {
    let timer: unknown = null;
    let settled = false;
    let down = false;
    let allowanceMs = 0;
    const clear = () => {
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
    };
    const arm = () => {
      clear();
      if (settled || down) return;
      timer = timers.setTimeout(() => {
        timer = null;
        if (settled) return;
        settled = true;
        const stalled = new Error(text);
        controller.abort(stalled);
        reject(stalled);
      }, limitMs + allowanceMs);
    };
    const watch: StallWatch = {
      progress: (bodyBytes) => {
        if (bodyBytes !== undefined) allowanceMs = Math.max(allowanceMs, bufferedBodyAllowanceMs(bodyBytes));
        arm();
      },
      standDown: () => {
        down = true;
        clear();
      },
    };
    const settle = (finish: () => void) => {
      if (settled) return;
      settled = true;
      clear();
      finish();
    };
    arm();
    let work: Promise<T>;
    try {
      work = call(controller.signal, watch);
    } catch (err) {
      settle(() => reject(err));
      return;
    }
    work.then(
      (value) => settle(() => resolve(value)),
      (err: unknown) => settle(() => reject(err)),
    );
  });
}

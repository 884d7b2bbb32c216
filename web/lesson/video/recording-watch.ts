// Whether a running recorder really records. A recorder can run and deliver nothing: a window whose media plugins
// are missing starts its recorder, which never hands over a byte. The watch counts the bytes the recorder delivers;
// when none came for a while the lesson is shown as not being recorded, and a delivery shows it as recording again.
// The recorder delivers once per time slice, so the while is several slices, and never less than 8 s.

export const MIN_SILENT_WINDOW_MS = 8000;
export const SILENT_WINDOW_SLICES = 3;

/** How long a recording may deliver no bytes before it counts as not recording. */
export function silentWindowMs(sliceMs: number): number {
  return Math.max(MIN_SILENT_WINDOW_MS, SILENT_WINDOW_SLICES * sliceMs);
}

/** What the watch tells its owner: the recording went silent, or delivers again after being silent. */
export type WatchChange = 'silent' | 'delivering' | null;

export interface RecordingWatch {
  /** The recorder handed over a chunk of `bytes`. */
  delivered: (bytes: number) => WatchChange;
  /** A pause delivers nothing by design: the watch rests while paused and starts its window again on resume. */
  setPaused: (paused: boolean) => void;
  /** Looks at the clock; answers 'silent' once when the window passed without bytes. */
  check: () => WatchChange;
  isSilent: () => boolean;
}

export function createRecordingWatch(sliceMs: number, now: () => number): RecordingWatch {
  const windowMs = silentWindowMs(sliceMs);
  let since = now();
  let silent = false;
  let paused = false;
  return {
    delivered: (bytes) => {
      if (bytes <= 0) return null;
      since = now();
      if (!silent) return null;
      silent = false;
      return 'delivering';
    },
    setPaused: (next) => {
      if (paused && !next) since = now();
      paused = next;
    },
    check: () => {
      if (silent || paused || now() - since < windowMs) return null;
      silent = true;
      return 'silent';
    },
    isSilent: () => silent,
  };
}

// When a talk recording counts as a question: big enough and long enough. Shorter taps are dropped quietly.

export const MIN_RECORDING_BYTES = 1200;
export const MIN_RECORDING_MS = 350;
/** A held button releases itself after a minute. */
export const TALK_AUTO_RELEASE_MS = 60_000;

export function isUsableRecording(bytes: number, durationMs: number): boolean {
  return bytes >= MIN_RECORDING_BYTES && durationMs >= MIN_RECORDING_MS;
}

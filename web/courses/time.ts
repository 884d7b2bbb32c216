// Time helpers of the course rules; the current time is always passed in, so tests can pin it.

export const MINUTE_MS = 60_000;

/** The current time, as a date or as epoch milliseconds. */
export type Clock = Date | number;

export function ms(now: Clock): number {
  return typeof now === 'number' ? now : now.getTime();
}

/** A time text as epoch milliseconds, NaN when it does not read as a time. */
export function readTime(value: unknown): number {
  if (value === undefined || value === null) return NaN;
  return new Date(value as string).getTime();
}

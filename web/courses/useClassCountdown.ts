import { useEffect, useState } from 'react';
import { nextClassCountdown } from './countdown';
import type { CourseInfo } from './types';

/** How often the countdown is worked out again; it counts in whole minutes. */
export const COUNTDOWN_TICK_MS = 30_000;

/** The countdown text to the next of these lessons, kept current while the component is mounted. */
export function useClassCountdown(courses: readonly CourseInfo[]): string {
  const [nowTick, setNowTick] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNowTick(Date.now()), COUNTDOWN_TICK_MS);
    return () => window.clearInterval(timer);
  }, []);
  return nextClassCountdown(courses, nowTick);
}

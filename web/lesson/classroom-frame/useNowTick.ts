import { useEffect, useState } from 'react';

/** Countdowns count in whole minutes; a fresh "now" every 30 s keeps them right to the minute. */
export const NOW_REFRESH_MS = 30_000;

/** The page's "now" for countdowns and the automatic opening, refreshed while the page is mounted. */
export function useNowTick(): number {
  const [nowTick, setNowTick] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNowTick(Date.now()), NOW_REFRESH_MS);
    return () => window.clearInterval(timer);
  }, []);
  return nowTick;
}

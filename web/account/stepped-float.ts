// The Login logo's float where the window does not composite: a few discrete positions moved by timers instead of a
// CSS animation. WebKit services a running CSS animation at every display frame even while its steps leave the logo
// where it is, so a stepped animation still woke the page 60 times a second for its whole length; a timer wakes it
// only when the logo moves. The positions are those of the specified float (up 6px at half its 4 s period) taken in
// three steps each way, for two rounds, and then the logo rests.
import { useEffect, useState } from 'react';

export interface FloatStep {
  /** From the start of the float. */
  atMs: number;
  /** The logo's vertical offset from then on, in CSS pixels (negative is up). */
  offsetPx: number;
}

export const FLOAT_PERIOD_MS = 4000;
export const FLOAT_DEPTH_PX = 6;
export const FLOAT_STEPS_EACH_WAY = 3;
export const FLOAT_ROUNDS = 2;

/**
 * The moments at which the logo moves and where to: each half period is cut into equal steps whose positions run
 * from the half's start to its end, both included, so a round goes 0, -3, -6, then -6, -3, 0.
 */
export function steppedFloat(
  periodMs = FLOAT_PERIOD_MS,
  depthPx = FLOAT_DEPTH_PX,
  stepsEachWay = FLOAT_STEPS_EACH_WAY,
  rounds = FLOAT_ROUNDS,
): FloatStep[] {
  const half = periodMs / 2;
  const out: FloatStep[] = [];
  let current = 0;
  for (let round = 0; round < rounds; round++) {
    for (const [from, to, startMs] of [
      [0, -depthPx, round * periodMs],
      [-depthPx, 0, round * periodMs + half],
    ]) {
      for (let i = 0; i < stepsEachWay; i++) {
        const offsetPx = from + ((to - from) * i) / (stepsEachWay - 1);
        if (offsetPx === current) continue;
        out.push({ atMs: Math.round(startMs + (half * i) / stepsEachWay), offsetPx });
        current = offsetPx;
      }
    }
  }
  return out;
}

/** The logo's offset while `enabled`: 0, then each step of `steppedFloat` in turn; 0 when not enabled. */
export function useSteppedFloat(enabled: boolean): number {
  const [offset, setOffset] = useState(0);
  useEffect(() => {
    if (!enabled) return;
    const timers = steppedFloat().map((step) => window.setTimeout(() => setOffset(step.offsetPx), step.atMs));
    return () => {
      for (const timer of timers) window.clearTimeout(timer);
      setOffset(0);
    };
  }, [enabled]);
  return enabled ? offset : 0;
}

// The class window as the page shows it: the talk and end controls and the time chip follow the current time,
// not the page's 30 s "now".
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { courseAt, MIN, T0 } from '../clock/fixtures';
import { mountEachTest } from '../../test/mount';
import { useLessonClock, type LessonClock } from './useLessonClock';

const mount = mountEachTest();

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
});
afterEach(() => vi.useRealTimers());

describe('the class window', () => {
  it('opens at the start of class and closes at its end, to the millisecond, without a fresh "now"', async () => {
    // Ten seconds before the start, 45 minutes long; the page's "now" is never refreshed here.
    const course = courseAt(0, { start_time: new Date(T0 + 10_000).toISOString(), duration_minutes: 45 });
    const seen: boolean[] = [];
    let clock!: LessonClock;
    function Probe() {
      clock = useLessonClock({ restored: null, loadedAt: T0, course, todayCourses: [course], nowTick: T0 });
      seen.push(clock.inClass);
      return null;
    }
    act(() => mount.root.render(<Probe />));
    expect(clock.inClass).toBe(false);

    await act(() => vi.advanceTimersByTimeAsync(9_999));
    expect(clock.inClass).toBe(false);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(clock.inClass).toBe(true);
    expect(clock.countdown).toBe('');

    await act(() => vi.advanceTimersByTimeAsync(45 * MIN - 1));
    expect(clock.inClass).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(clock.inClass).toBe(false);
    expect(seen.at(-1)).toBe(false);
  });
});

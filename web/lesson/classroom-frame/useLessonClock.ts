// The lesson clock: elapsed lesson time is now minus the clock's origin. The origin is fixed when the lesson
// is loaded (a resumed lesson goes on from its saved time, not from the hours the page was closed); while the
// lesson is in its class window the clock is read at once and then every second, and the header's time left
// and the record's duration come from that reading.
//
// The readings are kept apart from the page's state: only the time chip subscribes to them. A reading that
// re-rendered the whole lesson every second (board, tool bar, header, talk area) cost the window several times
// what repainting the chip's few digits costs, where the view has no GPU to composite with.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type RefObject } from 'react';
import type { CourseInfo } from '../../courses/types';
import type { RestoredClock } from '../clock/restore-clock';
import { lessonView, nextClassWindowChange, type LessonView } from './lesson-view';

export const LESSON_CLOCK_MS = 1000;
/** The longest delay a window timer keeps; a later window change is looked at again after it. */
const MAX_TIMER_MS = 2 ** 31 - 1;

export interface ClockReading {
  elapsedMs: number;
  /** Wall time of the reading, epoch ms. */
  at: number;
}

/** The clock's readings as a small store: the latest one, and a call whenever a new one is taken. */
export interface ClockReadings {
  current: () => ClockReading;
  subscribe: (listener: () => void) => () => void;
}

function createClockReadings(first: ClockReading): ClockReadings & { take: (reading: ClockReading) => void } {
  let latest = first;
  const listeners = new Set<() => void>();
  return {
    current: () => latest,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    take(reading) {
      latest = reading;
      for (const listener of listeners) listener();
    },
  };
}

/** The latest reading, re-rendering the calling component (and only it) at every new one. */
export function useClockReading(readings: ClockReadings): ClockReading {
  return useSyncExternalStore(readings.subscribe, readings.current);
}

export interface LessonClockInput {
  /** From the load; null without a course, and such a lesson counts from the moment it was loaded. */
  restored: RestoredClock | null;
  loadedAt: number;
  course: CourseInfo | null;
  todayCourses: readonly CourseInfo[];
  nowTick: number;
}

export interface LessonClock extends LessonView {
  /** Lesson time now, in ms; every lesson time stamp comes from here. */
  getElapsedMs: () => number;
  /** The lesson's start as saved in every checkpoint. */
  lessonStartedAt: RefObject<string>;
  /** The readings; the elapsed time of the last one is the lesson duration of the report and the record. */
  readings: ClockReadings;
}

export function useLessonClock({ restored, loadedAt, course, todayCourses, nowTick }: LessonClockInput): LessonClock {
  const [origin] = useState<RestoredClock>(
    () => restored ?? { elapsedMs: 0, clockBase: loadedAt, startedAt: new Date(loadedAt).toISOString() },
  );
  const clockBase = useRef(origin.clockBase);
  const lessonStartedAt = useRef(origin.startedAt);
  const [readings] = useState(() =>
    createClockReadings({ elapsedMs: origin.elapsedMs, at: origin.clockBase + origin.elapsedMs }),
  );
  const getElapsedMs = useCallback(() => Date.now() - clockBase.current, []);

  // The class window is judged with the newest reading of the time the page has rendered with, and one more
  // reading is taken the moment the window opens or closes: the talk and end controls and the time chip appear
  // at the start of class and go at its end, not at the next 30 s tick (the lesson clock does not run before
  // class, and its readings do not render the page).
  const [windowAt, setWindowAt] = useState(loadedAt);
  const now = Math.max(nowTick, windowAt);
  const view = lessonView({ course, todayCourses, nowTick, now });
  const windowChange = nextClassWindowChange(course, now);
  useEffect(() => {
    if (windowChange === null) return;
    const delay = Math.min(MAX_TIMER_MS, Math.max(0, windowChange - Date.now()));
    // A timer that fires before its moment, or a capped one, gives a reading before the change and is set again.
    const timer = window.setTimeout(() => setWindowAt(Date.now()), delay);
    return () => window.clearTimeout(timer);
  }, [windowChange, windowAt]);
  const running = view.inClass;
  useEffect(() => {
    if (!running) return;
    const read = () => {
      const at = Date.now();
      readings.take({ elapsedMs: at - clockBase.current, at });
    };
    read();
    const timer = window.setInterval(read, LESSON_CLOCK_MS);
    return () => window.clearInterval(timer);
  }, [running, readings]);

  return { ...view, getElapsedMs, lessonStartedAt, readings };
}

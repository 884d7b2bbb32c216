// The lesson clock: elapsed lesson time is now minus the clock's origin. The origin is fixed when the lesson
// is loaded (a resumed lesson goes on from its saved time, not from the hours the page was closed); while the
// lesson is in its class window the clock is read at once and then every second, and the header's time left
// and the record's duration come from that reading.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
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
  /** Elapsed time at the last reading: the lesson duration of the report and the record. */
  clockElapsedMs: number;
}

export function useLessonClock({ restored, loadedAt, course, todayCourses, nowTick }: LessonClockInput): LessonClock {
  const [origin] = useState<RestoredClock>(
    () => restored ?? { elapsedMs: 0, clockBase: loadedAt, startedAt: new Date(loadedAt).toISOString() },
  );
  const clockBase = useRef(origin.clockBase);
  const lessonStartedAt = useRef(origin.startedAt);
  const [reading, setReading] = useState<ClockReading>({
    elapsedMs: origin.elapsedMs,
    at: origin.clockBase + origin.elapsedMs,
  });
  const getElapsedMs = useCallback(() => Date.now() - clockBase.current, []);

  // The class window is judged with the newest reading of the time, and one more reading is taken the moment
  // the window opens or closes: the talk and end controls and the time chip appear at the start of class,
  // not at the next 30 s tick (the lesson clock does not run before class).
  const [windowAt, setWindowAt] = useState(loadedAt);
  const now = Math.max(nowTick, reading.at, windowAt);
  const view = lessonView({ course, todayCourses, nowTick, clockAt: reading.at, now });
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
      setReading({ elapsedMs: at - clockBase.current, at });
    };
    read();
    const timer = window.setInterval(read, LESSON_CLOCK_MS);
    return () => window.clearInterval(timer);
  }, [running]);

  return { ...view, getElapsedMs, lessonStartedAt, clockElapsedMs: reading.elapsedMs };
}

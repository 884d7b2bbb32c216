// The lesson clock: elapsed lesson time is now minus the clock's origin. The origin is fixed when the lesson
// is loaded (a resumed lesson goes on from its saved time, not from the hours the page was closed); while the
// lesson is in its class window the clock is read at once and then every second, and the header's time left
// and the record's duration come from that reading.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import type { CourseInfo } from '../../courses/types';
import type { RestoredClock } from '../clock/restore-clock';
import { lessonView, type LessonView } from './lesson-view';

export const LESSON_CLOCK_MS = 1000;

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

  const view = lessonView({ course, todayCourses, nowTick, clockAt: reading.at });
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

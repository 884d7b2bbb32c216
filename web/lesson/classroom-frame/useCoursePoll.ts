import { useEffect } from 'react';
import { loadTodayCourses } from '../../courses/api';
import { useAppStore } from '../../core/useAppStore';

/** While no lesson runs, today's list is kept fresh so a lesson's start and end times show as they change. */
export const COURSE_POLL_MS = 30_000;

/** At once and then every 30 s while `active`; a failed fetch keeps the store's list. */
export function useCoursePoll(active: boolean): void {
  const setTodayCourses = useAppStore((s) => s.setTodayCourses);
  useEffect(() => {
    if (!active) return;
    let alive = true;
    const poll = () => {
      loadTodayCourses().then(
        (courses) => {
          // An answer after the poll stopped (the lesson began, the page left) changes nothing.
          if (alive) setTodayCourses(courses);
        },
        () => undefined,
      );
    };
    poll();
    const timer = window.setInterval(poll, COURSE_POLL_MS);
    return () => {
      alive = false;
      window.clearInterval(timer);
    };
  }, [active, setTodayCourses]);
}

import { useEffect, useState } from 'react';
import { useAppStore } from '../core/useAppStore';
import { loadTodayCourses } from './api';
import type { CourseInfo } from './types';

export interface TodayCourses {
  todayCourses: CourseInfo[];
  /** Why the last load failed; empty after a load that worked. */
  loadError: string;
  /** Whether the first load has finished, either way. */
  loaded: boolean;
}

/** Loads today's lessons into the store once on mount; a failed load keeps the previous list. */
export function useTodayCourses(): TodayCourses {
  const todayCourses = useAppStore((s) => s.todayCourses);
  const setTodayCourses = useAppStore((s) => s.setTodayCourses);
  const [loadError, setLoadError] = useState('');
  const [loaded, setLoaded] = useState(false);

  useEffect(() => {
    let alive = true;
    loadTodayCourses()
      .then((courses) => {
        if (!alive) return;
        setTodayCourses(courses);
        setLoadError('');
      })
      .catch((err: unknown) => {
        // The previous list stays; the pupil sees why it may be stale.
        if (alive) setLoadError(err instanceof Error ? err.message : String(err));
      })
      .finally(() => {
        if (alive) setLoaded(true);
      });
    return () => {
      alive = false;
    };
  }, [setTodayCourses]);

  return { todayCourses, loadError, loaded };
}

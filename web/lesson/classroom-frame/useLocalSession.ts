import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import type { LocalLessonSession } from '../db/records';

/**
 * The open lesson's local session as state (for rendering: which session and its status) and as a ref (the
 * newest session, for reads between renders).
 */
export function useLocalSession(
  initial: LocalLessonSession | null,
): [LocalLessonSession | null, (session: LocalLessonSession) => void, RefObject<LocalLessonSession | null>] {
  const [session, setSession] = useState(initial);
  const ref = useRef(initial);
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const change = useCallback((next: LocalLessonSession) => {
    ref.current = next;
    // A save or sync still running when the page left ends later with nothing to show, and may end after the
    // document itself is gone.
    if (!mounted.current) return;
    // Rendering uses which session it is, its status and its submission's; the autosave replaces the session at every save (twice
    // every 5 s), which must not render the whole lesson when neither changed. A change that does render shows
    // the newest session, which may have been replaced again before the render.
    // The submission's state shows too: it decides whether the end button stays after class.
    setSession((shown) =>
      shown?.id === next.id &&
      shown.status === next.status &&
      shown.serverSubmissionStatus === next.serverSubmissionStatus
        ? shown
        : ref.current,
    );
  }, []);
  return [session, change, ref];
}

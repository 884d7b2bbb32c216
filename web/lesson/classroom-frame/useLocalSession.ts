import { useCallback, useRef, useState, type RefObject } from 'react';
import type { LocalLessonSession } from '../db/records';

/** The open lesson's local session as state (for rendering) and as a ref (for reads between renders). */
export function useLocalSession(
  initial: LocalLessonSession | null,
): [LocalLessonSession | null, (session: LocalLessonSession) => void, RefObject<LocalLessonSession | null>] {
  const [session, setSession] = useState(initial);
  const ref = useRef(initial);
  const change = useCallback((next: LocalLessonSession) => {
    ref.current = next;
    setSession(next);
  }, []);
  return [session, change, ref];
}

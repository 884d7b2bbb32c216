// The page's own keeper of which lessons it owns: the browser's Web Locks, none in the desktop's one window.
import { isDesktopShell } from '../../core/bridge';
import { createLessonOwnership, type LessonLocks, type LessonOwnership } from './lesson-ownership';

/** The browser's lock manager for the lessons of this origin; none in the desktop's one window. */
export function browserLocks(): LessonLocks | null {
  if (isDesktopShell() || typeof navigator === 'undefined') return null;
  return (navigator as Navigator & { locks?: LessonLocks }).locks ?? null;
}

const ownership = createLessonOwnership({
  locks: browserLocks,
  log: (message, error) => console.warn(message, error),
});

export function pageLessonOwnership(): LessonOwnership {
  return ownership;
}

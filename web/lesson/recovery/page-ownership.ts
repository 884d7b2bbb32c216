// The page's own keeper of which lessons it owns: the browser's Web Locks, none in the desktop's one window.
import { browserLocks } from './browser-locks';
import { createLessonOwnership, type LessonOwnership } from './lesson-ownership';

const ownership = createLessonOwnership({
  locks: browserLocks,
  log: (message, error) => console.warn(message, error),
});

export function pageLessonOwnership(): LessonOwnership {
  return ownership;
}

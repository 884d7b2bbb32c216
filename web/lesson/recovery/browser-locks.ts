// The browser's Web Locks for this origin's pages: none in the desktop's one window, nor where the browser has none.
import { isDesktopShell } from '../../core/bridge';
import type { LessonLocks } from './lesson-ownership';

export function browserLocks(): LessonLocks | null {
  if (isDesktopShell() || typeof navigator === 'undefined') return null;
  return (navigator as Navigator & { locks?: LessonLocks }).locks ?? null;
}

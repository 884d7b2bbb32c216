// When a video kept on this device has been kept too long. Every time here is the cloud's: the device's clock may
// have been behind when the lesson was recorded and be right today, or be far ahead now, and a video must neither
// turn old at once nor stay for ever. So the 7 days count from the cloud's time when a sweep first found the video
// kept, to the cloud's time now; while the cloud has not told its time in a page run, nothing ages.
import { classEndMs } from '../clock/class-time';
import type { LocalLessonSession } from '../db/records';

export const KEPT_VIDEO_MAX_AGE_MS = 7 * 24 * 60 * 60 * 1000;

export type KeptVideoAge =
  /** Not old, or nobody can tell yet. */
  | { kind: 'young' }
  /** Not old: first found kept now, at this time of the cloud's, which the lesson is to note. */
  | { kind: 'found'; since: string }
  | { kind: 'old' };

/**
 * The age of a lesson's kept video at `cloudNow`, the cloud's time (null while it is not known). A noted time
 * that cannot be read, or that lies ahead of the cloud's clock, is noted afresh: at worst the video stays 7 days
 * longer, never a day less.
 */
export function keptVideoAge(
  session: Pick<LocalLessonSession, 'keptVideoSince'>,
  cloudNow: number | null,
): KeptVideoAge {
  if (cloudNow === null) return { kind: 'young' };
  const since = session.keptVideoSince ? Date.parse(session.keptVideoSince) : NaN;
  if (Number.isNaN(since) || since > cloudNow) return { kind: 'found', since: new Date(cloudNow).toISOString() };
  return cloudNow - since >= KEPT_VIDEO_MAX_AGE_MS ? { kind: 'old' } : { kind: 'young' };
}

/**
 * Whether a lesson left without "结束" can no longer be ended: its class window, as its own copy of the course
 * gives it, is over at the cloud's time `cloudNow`. Without a readable copy nobody can tell, and it is not over.
 */
export function classWindowOver(session: Pick<LocalLessonSession, 'courseSnapshot'>, cloudNow: number | null): boolean {
  if (cloudNow === null || !session.courseSnapshot) return false;
  const end = classEndMs(session.courseSnapshot);
  return !Number.isNaN(end) && end <= cloudNow;
}

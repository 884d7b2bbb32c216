// One kept-video pass at a time per pupil across the pages of this origin: two tabs that each loaded a lesson
// would otherwise both send the same kept video, hundreds of megabytes, over a classroom's link.
import type { LessonLocks } from '../recovery/lesson-ownership';

export const oneSweepLockName = (studentId: string) => `qz-kept-video:${studentId}`;

/**
 * Runs `pass` unless another page runs one for this pupil now (that page's pass covers the same lessons). Without
 * a lock manager the pass runs as it is; a lock manager that refuses is logged and the pass runs all the same.
 */
export async function runOneSweep(
  locks: LessonLocks | null,
  studentId: string,
  pass: () => Promise<void>,
  log: (message: string, error: unknown) => void,
): Promise<void> {
  if (!locks) return pass();
  let ran = false;
  try {
    await locks.request(oneSweepLockName(studentId), { ifAvailable: true }, async (lock) => {
      if (!lock) return;
      ran = true;
      await pass();
    });
  } catch (err) {
    if (ran) throw err;
    log('无法确认其他窗口是否正在补传录像，本窗口照常补传：', err);
    await pass();
  }
}

// Which page owns a lesson, over an in-memory Web Locks shared by two pages of one origin: the second page of a
// lesson is told it is open elsewhere, takes it over once the first page closes, and a page that cannot ask (the
// desktop's one window, no Web Locks) owns every lesson.
import { describe, expect, it, vi } from 'vitest';
import { createFakeLocks } from '../../test/fake-locks';
import { createLessonOwnership, LESSON_OWNERSHIP_LOG, lessonLockName, type LessonLocks } from './lesson-ownership';

const LESSON = lessonLockName('pupil-a', 'c1');

function pages() {
  const locks = createFakeLocks();
  const open = (id: string) => {
    const page = locks.page(id);
    const log = vi.fn();
    return { page, log, ownership: createLessonOwnership({ locks: () => page.locks, log }) };
  };
  return { locks, first: open('first'), second: open('second'), third: open('third') };
}

/** Lets the fake lock manager's promises settle. */
const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe('two pages of one lesson', () => {
  it('the first owns it for its whole life; the second is told, and owns it once the first closes', async () => {
    const { locks, first, second } = pages();
    expect(await first.ownership.own(LESSON)).toBe(true);
    expect(await second.ownership.own(LESSON)).toBe(false);
    // Another lesson of the same pupil, and the same course of another pupil, are not held by it.
    expect(await second.ownership.own(lessonLockName('pupil-a', 'c2'))).toBe(true);
    expect(await second.ownership.own(lessonLockName('pupil-b', 'c1'))).toBe(true);

    const owned = vi.fn();
    second.ownership.waitFor(LESSON, new AbortController().signal, owned);
    await settle();
    // Owning once is owning until the page goes: the first page asking again does not let it go.
    expect(await first.ownership.own(LESSON)).toBe(true);
    expect(owned).not.toHaveBeenCalled();
    expect(locks.holder(LESSON)).toBe('first');

    first.page.close();
    await settle();
    expect(owned).toHaveBeenCalledTimes(1);
    expect(locks.holder(LESSON)).toBe('second');
    expect(await second.ownership.own(LESSON)).toBe(true);
  });

  it('a page that left the lesson while it waited takes nothing over: the next page to ask owns it', async () => {
    const { locks, first, second, third } = pages();
    await first.ownership.own(LESSON);
    const leaving = new AbortController();
    const owned = vi.fn();
    second.ownership.waitFor(LESSON, leaving.signal, owned);
    await settle();
    leaving.abort();
    first.page.close();
    await settle();
    expect(owned).not.toHaveBeenCalled();
    expect(second.log).not.toHaveBeenCalled();
    expect(await third.ownership.own(LESSON)).toBe(true);
    expect(locks.holder(LESSON)).toBe('third');
  });

  it('asking twice at once (a load started again before the first answer) owns the lesson both times', async () => {
    const { first } = pages();
    expect(await Promise.all([first.ownership.own(LESSON), first.ownership.own(LESSON)])).toEqual([true, true]);
  });
});

describe("where lessons are not kept apart, every lesson is the page's own", () => {
  it.each<[string, LessonLocks | null, boolean]>([
    ['the desktop window, or no Web Locks', null, false],
    [
      'Web Locks that refuse to answer',
      { request: () => Promise.reject(new DOMException('denied', 'SecurityError')) },
      true,
    ],
  ])('%s', async (_name, locks, logged) => {
    const log = vi.fn();
    const ownership = createLessonOwnership({ locks: () => locks, log });
    expect(await ownership.own(LESSON)).toBe(true);
    expect(log.mock.calls.map(([message]) => message)).toEqual(logged ? [LESSON_OWNERSHIP_LOG.unavailable] : []);
  });
});

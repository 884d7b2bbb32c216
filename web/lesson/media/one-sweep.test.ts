import { describe, expect, it, vi } from 'vitest';
import { createFakeLocks } from '../../test/fake-locks';
import { runOneSweep } from './one-sweep';

describe('one kept-video pass at a time', () => {
  it("a second page's pass while the first runs is left out; once it is over, a pass runs again", async () => {
    const locks = createFakeLocks();
    const [first, second] = [locks.page('a'), locks.page('b')];
    let finish = () => undefined as void;
    const firstPass = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const secondPass = vi.fn(async () => undefined);
    const running = runOneSweep(first.locks, 'stu-1', firstPass, () => undefined);
    await vi.waitFor(() => expect(firstPass).toHaveBeenCalled());
    await runOneSweep(second.locks, 'stu-1', secondPass, () => undefined);
    expect(secondPass).not.toHaveBeenCalled();
    // Another pupil's pass is no business of this one.
    await runOneSweep(second.locks, 'stu-2', secondPass, () => undefined);
    expect(secondPass).toHaveBeenCalledTimes(1);
    finish();
    await running;
    await runOneSweep(second.locks, 'stu-1', secondPass, () => undefined);
    expect(secondPass).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['no lock manager', null],
    [
      'a lock manager that refuses',
      { request: () => Promise.reject(new DOMException('denied', 'SecurityError')) } as const,
    ],
  ])('with %s, the pass runs as it is', async (_name, locks) => {
    const pass = vi.fn(async () => undefined);
    await runOneSweep(locks, 'stu-1', pass, () => undefined);
    expect(pass).toHaveBeenCalledTimes(1);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { browserEnvironment, saveBeforeReload } from './environment';

afterEach(() => vi.useRealTimers());

describe('saveBeforeReload', () => {
  it('waits for every open autosave and skips the closed ones', async () => {
    const done: string[] = [];
    const stopA = browserEnvironment.onUrgentSave(async () => {
      await new Promise((resolve) => setTimeout(resolve, 20));
      done.push('a');
    });
    const stopB = browserEnvironment.onUrgentSave(() => void done.push('b'));
    stopB();
    await saveBeforeReload();
    expect(done).toEqual(['a']);
    stopA();
  });

  it('does not hold the reload longer than its limit when a save hangs', async () => {
    vi.useFakeTimers();
    const stop = browserEnvironment.onUrgentSave(() => new Promise<void>(() => undefined));
    let finished = false;
    const waiting = saveBeforeReload(3000).then(() => (finished = true));
    await vi.advanceTimersByTimeAsync(2999);
    expect(finished).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await waiting;
    expect(finished).toBe(true);
    stop();
  });

  it('saves once more while an autosave still holds a change made during the last save', async () => {
    const saves: string[] = [];
    let unsaved = 0;
    const stopA = browserEnvironment.onUrgentSave(
      async () => {
        saves.push('a');
        // The first save sees a change arrive while it runs; the second takes it.
        unsaved = saves.filter((s) => s === 'a').length === 1 ? 1 : 0;
        await Promise.resolve();
      },
      () => unsaved > 0,
    );
    const stopB = browserEnvironment.onUrgentSave(
      () => void saves.push('b'),
      () => false,
    );
    await saveBeforeReload();
    expect(saves).toEqual(['a', 'b', 'a']);
    stopA();
    stopB();
  });

  it('stops saving again at its limit when changes never stop', async () => {
    vi.useFakeTimers();
    let saves = 0;
    const stop = browserEnvironment.onUrgentSave(
      () => new Promise<void>((resolve) => setTimeout(() => resolve(void (saves += 1)), 100)),
      () => true,
    );
    let finished = false;
    const waiting = saveBeforeReload(3000).then(() => (finished = true));
    await vi.advanceTimersByTimeAsync(2999);
    expect(finished).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await waiting;
    expect(saves).toBeGreaterThanOrEqual(29);
    stop();
  });

  it('ends at its limit when a listener turns every save away but still reports a change', async () => {
    let rounds = 0;
    const stop = browserEnvironment.onUrgentSave(
      () => void (rounds += 1),
      // A safety valve so that a loop that never yields still ends, and fails the count below.
      () => rounds < 100_000,
    );
    const started = Date.now();
    await saveBeforeReload(50);
    stop();
    expect(Date.now() - started).toBeGreaterThanOrEqual(45);
    // Rounds wait for the page's other work in between: a few dozen in 50 ms, not a microtask spin.
    expect(rounds).toBeLessThan(1000);
  });

  it('a page hide still starts the save by itself', () => {
    const listener = vi.fn();
    const stop = browserEnvironment.onUrgentSave(listener);
    window.dispatchEvent(new Event('pagehide'));
    expect(listener).toHaveBeenCalledTimes(1);
    stop();
    window.dispatchEvent(new Event('pagehide'));
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

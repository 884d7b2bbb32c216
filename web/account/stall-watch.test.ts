// The stall watch on a clock of its own: progress keeps a call alive however long it runs, silence for the
// limit ends it with its text and aborts its signal, and a transport that bounds itself is left alone.
import { describe, expect, it } from 'vitest';
import { withinStallLimit, type StallTimers, type StallWatch } from './stall-watch';

/** Timers on a clock that moves only when the test says so. */
function manualClock() {
  let now = 0;
  let nextId = 1;
  const pending = new Map<number, { at: number; fn: () => void }>();
  const timers: StallTimers = {
    setTimeout: (fn, ms) => {
      const id = nextId++;
      pending.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimeout: (handle) => void pending.delete(handle as number),
  };
  const advance = async (ms: number) => {
    const until = now + ms;
    for (;;) {
      const due = [...pending.entries()].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      pending.delete(due[0]);
      now = due[1].at;
      due[1].fn();
      await Promise.resolve();
    }
    now = until;
    await Promise.resolve();
  };
  return { timers, advance, pendingCount: () => pending.size };
}

/** A call that settles only when the test says so, and shows its signal and watch. */
function heldCall() {
  const held: { signal?: AbortSignal; watch?: StallWatch; resolve?: (v: string) => void } = {};
  const call = (signal: AbortSignal, watch: StallWatch) =>
    new Promise<string>((resolve) => {
      Object.assign(held, { signal, watch, resolve });
    });
  return { held, call };
}

const outcome = <T>(promise: Promise<T>) => {
  const seen: { value?: T; error?: unknown; done: boolean } = { done: false };
  promise.then(
    (value) => Object.assign(seen, { value, done: true }),
    (error: unknown) => Object.assign(seen, { error, done: true }),
  );
  return seen;
};

describe('withinStallLimit', () => {
  it('a call that keeps moving runs past many limits and answers', async () => {
    const clock = manualClock();
    const { held, call } = heldCall();
    const seen = outcome(withinStallLimit(30_000, '同步超时', call, clock.timers));
    // Ten minutes of a slow transfer, a sign of progress every 20 s.
    for (let i = 0; i < 30; i++) {
      await clock.advance(20_000);
      held.watch!.progress();
    }
    expect(seen.done).toBe(false);
    held.resolve!('ok');
    await clock.advance(0);
    expect(seen).toMatchObject({ done: true, value: 'ok' });
    expect(held.signal!.aborted).toBe(false);
    expect(clock.pendingCount()).toBe(0);
  });

  it.each([
    ['no progress at all', []],
    ['progress that stops', [10_000, 25_000]],
  ])('%s fails with the text once the limit passes without progress, and aborts the call', async (_name, marks) => {
    const clock = manualClock();
    const { held, call } = heldCall();
    const seen = outcome(withinStallLimit(30_000, '同步超时', call, clock.timers));
    let at = 0;
    for (const mark of marks) {
      await clock.advance(mark - at);
      at = mark;
      held.watch!.progress();
    }
    await clock.advance(29_999);
    expect(seen.done).toBe(false);
    await clock.advance(1);
    expect(seen.done).toBe(true);
    expect((seen.error as Error).message).toBe('同步超时');
    expect(held.signal!.aborted).toBe(true);
    // A late answer changes nothing.
    held.resolve!('late');
    await clock.advance(0);
    expect((seen.error as Error).message).toBe('同步超时');
  });

  // A body handed to the system's socket drains at the uplink's pace with no sign the page sees: the silence the
  // watch bears grows with the body, up to the buffers' worth at the slowest uplink (8 MiB at 128 KiB/s = 64 s).
  it.each([
    ['a call without a body', [undefined], 30_000],
    ['a draft of 1 MiB', [1024 * 1024, 1024 * 1024], 38_000],
    ['a record of 25 MB, its last bytes handed on', [25_000_000, 25_000_000], 94_000],
    ['a record of 25 MB, then bytes of the answer', [25_000_000, undefined], 94_000],
  ])('%s fails only after the limit and its buffered body pass in silence', async (_name, reports, limit) => {
    const clock = manualClock();
    const { held, call } = heldCall();
    const seen = outcome(withinStallLimit(30_000, '同步超时', call, clock.timers));
    for (const bodyBytes of reports) held.watch!.progress(bodyBytes);
    await clock.advance(limit - 1);
    expect(seen.done).toBe(false);
    await clock.advance(1);
    expect((seen.error as Error).message).toBe('同步超时');
    expect(held.signal!.aborted).toBe(true);
  });

  it('a failure of the call itself comes through unchanged before the limit', async () => {
    const clock = manualClock();
    const refused = new Error('后端返回错误');
    const seen = outcome(withinStallLimit(30_000, '同步超时', () => Promise.reject(refused), clock.timers));
    await clock.advance(0);
    expect(seen.error).toBe(refused);
    expect(clock.pendingCount()).toBe(0);
  });

  // Alone, the stand-down must end the limit already running; a sign of progress after it must not start it again.
  it.each([
    ['stands the watch down', (watch: StallWatch) => watch.standDown()],
    [
      'stands the watch down for good, whatever progress it reports later',
      (watch: StallWatch) => {
        watch.standDown();
        watch.progress();
      },
    ],
  ])('a transport that bounds itself %s', async (_case, use) => {
    const clock = manualClock();
    const { held, call } = heldCall();
    const seen = outcome(withinStallLimit(30_000, '同步超时', call, clock.timers));
    use(held.watch!);
    await clock.advance(10 * 60_000);
    expect(seen.done).toBe(false);
    held.resolve!('ok');
    await clock.advance(0);
    expect(seen.value).toBe('ok');
  });
});

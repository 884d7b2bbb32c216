import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { awaitWithTimeout, callWithin, untilAborted, withTimeLimit } from './timing';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function later<T>(ms: number, value: T, fail = false): Promise<T> {
  return new Promise((resolve, reject) => setTimeout(() => (fail ? reject(new Error('boom')) : resolve(value)), ms));
}

describe('awaitWithTimeout', () => {
  it.each<[string, () => Promise<string>, number, string | null]>([
    ['value first', () => later(100, 'v'), 200, 'v'],
    ['time first', () => later(300, 'v'), 200, null],
    ['rejection', () => later(100, 'v', true), 200, null],
    ['already settled', () => Promise.resolve('v'), 0, 'v'],
  ])('%s', async (_name, make, ms, expected) => {
    const result = awaitWithTimeout(make(), ms);
    await vi.advanceTimersByTimeAsync(1000);
    await expect(result).resolves.toBe(expected);
  });

  it('clears its timer when the promise settles first', async () => {
    const result = awaitWithTimeout(later(10, 'v'), 5000);
    await vi.advanceTimersByTimeAsync(10);
    await expect(result).resolves.toBe('v');
    expect(vi.getTimerCount()).toBe(0);
  });

  it('never rejects even when the promise rejects after the time passed', async () => {
    const result = awaitWithTimeout(later(300, 'v', true), 100);
    await vi.advanceTimersByTimeAsync(500);
    await expect(result).resolves.toBeNull();
  });
});

describe('withTimeLimit', () => {
  it('rejects with the given text when the limit passes first', async () => {
    const result = withTimeLimit(later(7000, 'v'), 6000, '云端语音合成超过 6000ms');
    const check = expect(result).rejects.toThrow('云端语音合成超过 6000ms');
    await vi.advanceTimersByTimeAsync(6000);
    await check;
  });

  it('passes the value or the failure through and leaves no timer', async () => {
    const ok = withTimeLimit(later(10, 'v'), 6000, 'late');
    const bad = withTimeLimit(later(10, 'v', true), 6000, 'late');
    const checkBad = expect(bad).rejects.toThrow('boom');
    await vi.advanceTimersByTimeAsync(10);
    await expect(ok).resolves.toBe('v');
    await checkBad;
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('callWithin', () => {
  /** A call that pays no heed to its signal and never settles, like a stalled request. */
  const stalled = () => {
    const seen: AbortSignal[] = [];
    const call = (signal: AbortSignal) => {
      seen.push(signal);
      return new Promise<string>(() => {});
    };
    return { seen, call };
  };

  it.each<[string, (caller: AbortController) => Promise<unknown>, Record<string, string>]>([
    ['the limit passes', () => vi.advanceTimersByTimeAsync(30_000), { message: '请求超时' }],
    ['the caller aborts', async (caller) => caller.abort(), { name: 'AbortError' }],
  ])('rejects at once when %s, and aborts the call', async (_name, act, failure) => {
    const { seen, call } = stalled();
    const caller = new AbortController();
    const result = callWithin(30_000, '请求超时', call, { signal: caller.signal });
    const check = expect(result).rejects.toMatchObject(failure);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(seen[0].aborted).toBe(false);
    await act(caller);
    await check;
    expect(seen[0].aborted).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('passes the value through, leaves no timer and aborts nothing', async () => {
    const seen: AbortSignal[] = [];
    const result = callWithin(30_000, '请求超时', (signal) => {
      seen.push(signal);
      return later(10, 'v');
    });
    await vi.advanceTimersByTimeAsync(10);
    await expect(result).resolves.toBe('v');
    expect(vi.getTimerCount()).toBe(0);
    expect(seen[0].aborted).toBe(false);
  });

  it('untilAborted stops waiting when the signal aborts', async () => {
    const caller = new AbortController();
    const result = untilAborted(new Promise<string>(() => {}), caller.signal);
    caller.abort();
    await expect(result).rejects.toMatchObject({ name: 'AbortError' });
  });
});

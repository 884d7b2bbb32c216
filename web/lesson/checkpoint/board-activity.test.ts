import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { createBoardActivity, PEN_STOP_SYNC_MS } from './board-activity';
import type { LessonHintType } from './records';

let hints: LessonHintType[];
let flushes: number;
let dirty: number;
let penDown: boolean;

beforeEach(() => {
  vi.useFakeTimers({ now: Date.UTC(2025, 2, 1, 8) });
  hints = [];
  flushes = 0;
  dirty = 0;
  penDown = false;
});
afterEach(() => vi.useRealTimers());

function activity(flush: () => Promise<void> = async () => void flushes++) {
  return createBoardActivity({
    timers: { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as number) },
    now: () => Date.now(),
    markDirty: () => void dirty++,
    flush,
    addLessonHint: (type) => void hints.push(type),
    scheduleIdleBoardAnalysis: () => undefined,
    logError: () => undefined,
    penIsDown: () => penDown,
  });
}

it('continuous drawing asks for a writing mark at most every 20 s and syncs once 2 s after the last stroke', () => {
  const a = activity();
  // One stroke a second for 45 s.
  for (let s = 0; s < 45; s++) {
    a.handleWhiteboardChange();
    a.handleWhiteboardActivity();
    vi.advanceTimersByTime(1000);
  }
  expect(hints).toEqual(['writing', 'writing', 'writing']);
  expect(flushes).toBe(0);
  vi.advanceTimersByTime(PEN_STOP_SYNC_MS - 1000 - 1);
  expect(flushes).toBe(0);
  vi.advanceTimersByTime(1);
  expect(flushes).toBe(1);
  expect(dirty).toBe(45);
});

it('a pen-stop sync that falls inside the next stroke waits for the pen to lift', () => {
  const a = activity();
  a.handleWhiteboardChange();
  vi.advanceTimersByTime(1500);
  penDown = true; // the next stroke starts before the pause is over
  vi.advanceTimersByTime(3000);
  expect(flushes).toBe(0);
  penDown = false; // and is dropped (too short to keep): no change starts the wait anew
  vi.advanceTimersByTime(PEN_STOP_SYNC_MS);
  expect(flushes).toBe(1);
});

it('an undo marks the lesson dirty and restarts the pen-stop timer without a writing mark', () => {
  const a = activity();
  a.handleWhiteboardChange();
  vi.advanceTimersByTime(1500);
  a.handleWhiteboardChange();
  vi.advanceTimersByTime(1500);
  expect(flushes).toBe(0);
  vi.advanceTimersByTime(500);
  expect(flushes).toBe(1);
  expect(hints).toEqual([]);
  expect(dirty).toBe(2);
});

it('a failed pen-stop sync is logged, not thrown', async () => {
  const logged: string[] = [];
  const a = createBoardActivity({
    timers: { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as number) },
    now: () => Date.now(),
    markDirty: () => undefined,
    flush: () => Promise.reject(new Error('offline')),
    addLessonHint: () => undefined,
    scheduleIdleBoardAnalysis: () => undefined,
    logError: (message) => void logged.push(message),
  });
  a.handleWhiteboardChange();
  await vi.advanceTimersByTimeAsync(PEN_STOP_SYNC_MS);
  expect(logged).toEqual(['停笔后同步课堂草稿失败：']);
});

it('dispose drops the pending sync', () => {
  const a = activity();
  a.handleWhiteboardChange();
  a.dispose();
  vi.advanceTimersByTime(10_000);
  expect(flushes).toBe(0);
});

import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { windowTimers } from './environment';
import type { AutosavePhase, DraftAutosaveState } from './phases';
import { BUSY_SHOW_DELAY_MS, shownAutosaveState } from './shown-state';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

function source(first: AutosavePhase) {
  let state: DraftAutosaveState = { phase: first, message: first, savedAt: null };
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    set(phase: AutosavePhase) {
      state = { phase, message: phase, savedAt: null };
      for (const listener of listeners) listener();
    },
    listeners,
  };
}

/**
 * What the icon shows while the autosave moves through `steps`, each [ms after the previous step, phase]; a step
 * 0 ms after the previous one comes in the same go, as the engine starts a sync the moment its local save ends.
 */
async function play(first: AutosavePhase, steps: [number, AutosavePhase][], tailMs = 1000) {
  const autosave = source(first);
  const shown = shownAutosaveState(autosave, windowTimers);
  const seen: string[] = [];
  shown.subscribe(() => seen.push(shown.getState().phase));
  for (const [ms, phase] of steps) {
    if (ms > 0) await vi.advanceTimersByTimeAsync(ms);
    autosave.set(phase);
  }
  await vi.advanceTimersByTimeAsync(tailMs);
  return seen;
}

it.each<[string, AutosavePhase, [number, AutosavePhase][], string[]]>([
  [
    'a save and sync over within a moment show only where they end',
    'synced',
    [
      [0, 'saving'],
      [5, 'saved'],
      [0, 'syncing'],
      [30, 'synced'],
    ],
    ['synced'],
  ],
  [
    'a slow sync shows its spinner once the save has lasted the delay, then where it ends',
    'synced',
    [
      [0, 'saving'],
      [5, 'saved'],
      [0, 'syncing'],
      [2000, 'synced'],
    ],
    ['syncing', 'synced'],
  ],
  [
    'a slow local save shows, and then at once the sync that follows it',
    'synced',
    [
      [0, 'saving'],
      [BUSY_SHOW_DELAY_MS + 100, 'saved'],
      [0, 'syncing'],
      [10, 'synced'],
    ],
    ['saving', 'syncing', 'synced'],
  ],
  [
    'a change waiting and a failed save show at once',
    'synced',
    [
      [1, 'pending'],
      [500, 'saving'],
      [5, 'error'],
    ],
    ['pending', 'error'],
  ],
])('%s', async (_name, first, steps, expected) => {
  expect(await play(first, steps)).toEqual(expected);
});

it('follows the autosave only while shown, and lets go of it and of its timer after', async () => {
  const autosave = source('saving');
  const shown = shownAutosaveState(autosave, windowTimers);
  // Before anyone listens the store shows what the autosave had when it was made.
  expect(shown.getState().phase).toBe('saving');
  autosave.set('idle');
  const stop = shown.subscribe(() => undefined);
  expect(shown.getState().phase).toBe('idle');
  autosave.set('saving');
  await vi.advanceTimersByTimeAsync(BUSY_SHOW_DELAY_MS - 1);
  expect(shown.getState().phase).toBe('idle');
  stop();
  // The last listener gone, the store lets go of the autosave and of its timer.
  expect(autosave.listeners.size).toBe(0);
  expect(vi.getTimerCount()).toBe(0);
});

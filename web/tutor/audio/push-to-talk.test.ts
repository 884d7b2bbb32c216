import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PushToTalk, type PushToTalkDeps, type TalkRecording } from './push-to-talk';
import { isUsableRecording } from './release-rule';

const OPEN = { disabled: false, busy: false };

/** A microphone that starts in `startMs` and a recorder whose stop (conversion included) takes `stopMs`. */
function rig({ startMs = 50, stopMs = 100, bytes = 4000, startFails = false, stopFails = false } = {}) {
  const result = () => ({ blob: new Blob([new Uint8Array(bytes)]), mime: 'audio/wav' });
  const stop = vi.fn(
    () =>
      new Promise<{ blob: Blob; mime: string }>((resolve, reject) =>
        setTimeout(() => (stopFails ? reject(new Error('decode failed')) : resolve(result())), stopMs),
      ),
  );
  const deps = {
    startRecording: vi.fn(
      () =>
        new Promise<TalkRecording>((resolve, reject) =>
          setTimeout(() => (startFails ? reject(new Error('NotAllowedError')) : resolve({ stop })), startMs),
        ),
    ),
    unlockAudio: vi.fn(async () => {}),
    onStart: vi.fn(),
    onCancel: vi.fn(),
    onResult: vi.fn(),
    onMicrophoneFailure: vi.fn(),
    onConversionFailure: vi.fn(),
    onPhaseChange: vi.fn(),
    now: () => Date.now(),
  } satisfies PushToTalkDeps;
  return { talk: new PushToTalk(deps), deps, stop };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());
const run = (ms: number) => vi.advanceTimersByTimeAsync(ms);

it.each<[number, number, boolean]>([
  [1200, 350, true],
  [1199, 5000, false],
  [50_000, 349, false],
])('a recording of %d bytes and %d ms counts: %s', (bytes, ms, expected) => {
  expect(isUsableRecording(bytes, ms)).toBe(expected);
});

describe('PushToTalk', () => {
  it('hands over a recording that is big and long enough, unlocking audio during the press', async () => {
    const { talk, deps } = rig({ bytes: 4000 });
    expect(talk.press(OPEN)).toBe(true);
    expect(deps.unlockAudio).toHaveBeenCalled();
    await run(50);
    expect(talk.phase).toBe('recording');
    expect(deps.onStart).toHaveBeenCalledTimes(1);
    await run(1000);
    const released = talk.release();
    await run(100);
    await released;
    expect(deps.onResult).toHaveBeenCalledWith(expect.any(Blob), 'audio/wav');
    expect(deps.onCancel).not.toHaveBeenCalled();
    expect(talk.phase).toBe('idle');
  });

  it.each<[string, number, number, number, 'result' | 'cancel']>([
    // Only the hold counts: a slow stop and conversion do not make a tap long enough.
    ['short hold, slow conversion', 4000, 200, 600, 'cancel'],
    ['short hold, fast conversion', 4000, 200, 100, 'cancel'],
    ['hold just long enough, slow conversion', 4000, 350, 600, 'result'],
    ['long but tiny', 1000, 2000, 100, 'cancel'],
  ])('%s', async (_name, bytes, holdMs, stopMs, outcome) => {
    const { talk, deps } = rig({ bytes, stopMs });
    talk.press(OPEN);
    await run(50 + holdMs);
    const released = talk.release();
    await run(stopMs);
    await released;
    expect(deps.onResult).toHaveBeenCalledTimes(outcome === 'result' ? 1 : 0);
    expect(deps.onCancel).toHaveBeenCalledTimes(outcome === 'cancel' ? 1 : 0);
  });

  it('releases by itself after 60 s; the later real release does nothing', async () => {
    const { talk, deps, stop } = rig();
    talk.press(OPEN);
    await run(50 + 59_999);
    expect(stop).not.toHaveBeenCalled();
    await run(1);
    expect(stop).toHaveBeenCalledTimes(1);
    await run(100);
    expect(deps.onResult).toHaveBeenCalledTimes(1);
    await talk.release();
    expect(stop).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ['disabled', { disabled: true, busy: false }],
    ['busy', { disabled: false, busy: true }],
  ])('ignores a press while %s, without opening the microphone', (_name, gate) => {
    const { talk, deps } = rig();
    expect(talk.press(gate)).toBe(false);
    expect(deps.startRecording).not.toHaveBeenCalled();
    expect(deps.unlockAudio).not.toHaveBeenCalled();
  });

  it('remembers a release made while the microphone is starting, and refuses a second recorder', async () => {
    const { talk, deps, stop } = rig({ startMs: 300 });
    talk.press(OPEN);
    await run(100);
    await talk.release();
    expect(talk.press(OPEN)).toBe(false);
    await run(200);
    expect(deps.startRecording).toHaveBeenCalledTimes(1);
    // The barge-in of the start still happens; the tap is then too short and is dropped.
    expect(deps.onStart).toHaveBeenCalledTimes(1);
    expect(stop).toHaveBeenCalledTimes(1);
    await run(100);
    expect(deps.onCancel).toHaveBeenCalledTimes(1);
    expect(deps.onResult).not.toHaveBeenCalled();
    expect(talk.phase).toBe('idle');
    expect(vi.getTimerCount()).toBe(0);
  });

  it('refuses a press while the previous recording is still being converted', async () => {
    const { talk, deps } = rig({ stopMs: 500 });
    talk.press(OPEN);
    await run(1000);
    void talk.release();
    expect(talk.phase).toBe('stopping');
    expect(talk.press(OPEN)).toBe(false);
    await run(500);
    expect(talk.press(OPEN)).toBe(true);
    expect(deps.startRecording).toHaveBeenCalledTimes(2);
  });

  it('reports a microphone that cannot start and stays idle', async () => {
    const { talk, deps } = rig({ startFails: true });
    talk.press(OPEN);
    await talk.release();
    await run(50);
    expect(deps.onMicrophoneFailure).toHaveBeenCalledWith(expect.objectContaining({ message: 'NotAllowedError' }));
    expect(deps.onStart).not.toHaveBeenCalled();
    expect(deps.onCancel).not.toHaveBeenCalled();
    expect(talk.phase).toBe('idle');
    expect(talk.press(OPEN)).toBe(true);
  });

  it('cancels and reports a conversion that fails', async () => {
    const { talk, deps } = rig({ stopFails: true });
    talk.press(OPEN);
    await run(1000);
    const released = talk.release();
    await run(100);
    await released;
    expect(deps.onCancel).toHaveBeenCalledTimes(1);
    expect(deps.onConversionFailure).toHaveBeenCalledWith(expect.objectContaining({ message: 'decode failed' }));
    expect(deps.onResult).not.toHaveBeenCalled();
  });

  it('after dispose, a microphone that comes up late is stopped without callbacks', async () => {
    const { talk, deps, stop } = rig({ startMs: 300 });
    talk.press(OPEN);
    talk.dispose();
    await run(300);
    expect(stop).toHaveBeenCalledTimes(1);
    expect(deps.onStart).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(1); // only the fake recorder's own stop
    await run(100);
    expect(deps.onResult).not.toHaveBeenCalled();
    expect(deps.onCancel).not.toHaveBeenCalled();
  });

  it('after dispose, a microphone refused because it was released tells nobody', async () => {
    const { talk, deps } = rig({ startMs: 300, startFails: true });
    talk.press(OPEN);
    talk.dispose();
    await run(300);
    expect(deps.onMicrophoneFailure).not.toHaveBeenCalled();
    expect(talk.phase).toBe('idle');
  });
});

// @vitest-environment node
// The watch over a running recorder: silent once no bytes came for several slices (at least 8 s), recording
// again with the next bytes, and at rest while the recording is paused.
import { expect, it } from 'vitest';
import { createRecordingWatch, silentWindowMs } from './recording-watch';

function clock() {
  let t = 1_000_000;
  return { now: () => t, advance: (ms: number) => (t += ms) };
}

it.each([
  ['the desktop 1 s slice', 1000, 8000],
  ['a browser slice of 4 s', 4000, 12_000],
  ['a browser slice of 30 s', 30_000, 90_000],
])('%s (slice %i ms): not recorded after %i ms without bytes', (_name, slice, windowMs) => {
  expect(silentWindowMs(slice)).toBe(windowMs);
  const c = clock();
  const watch = createRecordingWatch(slice, c.now);
  c.advance(windowMs - 1);
  expect(watch.check()).toBeNull();
  // Bytes within the window start it again.
  expect(watch.delivered(512)).toBeNull();
  c.advance(windowMs - 1);
  expect(watch.check()).toBeNull();
  c.advance(1);
  expect(watch.check()).toBe('silent');
  expect(watch.isSilent()).toBe(true);
  // Told once, not at every look.
  c.advance(slice);
  expect(watch.check()).toBeNull();
  // An empty chunk is no recording; a chunk with bytes is.
  expect(watch.delivered(0)).toBeNull();
  expect(watch.isSilent()).toBe(true);
  expect(watch.delivered(1)).toBe('delivering');
  expect(watch.isSilent()).toBe(false);
});

it('a paused recording is not silent, and the window starts again on resume', () => {
  const c = clock();
  const watch = createRecordingWatch(1000, c.now);
  c.advance(5000);
  watch.setPaused(true);
  c.advance(60_000);
  expect(watch.check()).toBeNull();
  watch.setPaused(false);
  c.advance(7999);
  expect(watch.check()).toBeNull();
  c.advance(1);
  expect(watch.check()).toBe('silent');
});

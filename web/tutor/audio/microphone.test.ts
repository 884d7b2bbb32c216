// The shared talk microphone: a release while the permission prompt is still open must not leave the
// microphone on once the pupil answers the prompt.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { getTalkMicrophone, MICROPHONE_RELEASED_TEXT, releaseTalkMicrophone } from './microphone';

function fakeStream() {
  const track = {
    readyState: 'live',
    stop: vi.fn(function (this: { readyState: string }) {
      this.readyState = 'ended';
    }),
  };
  const stream = { getTracks: () => [track], getAudioTracks: () => [track] } as unknown as MediaStream;
  return { stream, track };
}

/** A permission prompt that the test answers. */
function promptingMicrophone() {
  const answers: ((stream: MediaStream) => void)[] = [];
  const getUserMedia = vi.fn(() => new Promise<MediaStream>((resolve) => answers.push(resolve)));
  Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia }, configurable: true });
  return { getUserMedia, answer: (stream: MediaStream) => answers.shift()?.(stream) };
}

afterEach(() => releaseTalkMicrophone());

describe('the talk microphone', () => {
  it('released while the prompt is open: the stream granted afterwards is closed and not kept', async () => {
    const mic = promptingMicrophone();
    const asking = getTalkMicrophone();
    releaseTalkMicrophone();
    const { stream, track } = fakeStream();
    mic.answer(stream);
    await expect(asking).rejects.toThrow(MICROPHONE_RELEASED_TEXT);
    expect(track.stop).toHaveBeenCalled();
    // Nothing is held: the next press asks again.
    const again = getTalkMicrophone();
    expect(mic.getUserMedia).toHaveBeenCalledTimes(2);
    const second = fakeStream();
    mic.answer(second.stream);
    await expect(again).resolves.toBe(second.stream);
    expect(second.track.stop).not.toHaveBeenCalled();
  });

  it('kept between presses while live, and closed by the release', async () => {
    const mic = promptingMicrophone();
    const { stream, track } = fakeStream();
    const first = getTalkMicrophone();
    mic.answer(stream);
    await expect(first).resolves.toBe(stream);
    await expect(getTalkMicrophone()).resolves.toBe(stream);
    expect(mic.getUserMedia).toHaveBeenCalledTimes(1);
    releaseTalkMicrophone();
    expect(track.stop).toHaveBeenCalled();
  });
});

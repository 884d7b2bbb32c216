import { describe, expect, it } from 'vitest';
import { endLiveStream, stopLiveVideo } from './live-video';

// A video element and a stream that write down what happens to them, in order.
function fixture() {
  const events: string[] = [];
  const track = (kind: string) => ({ stop: () => events.push(`stop ${kind}`) });
  const stream = { getTracks: () => [track('video'), track('audio')] } as unknown as MediaStream;
  let shown: MediaStream | null = stream;
  const video = {
    get srcObject() {
      return shown;
    },
    set srcObject(value: MediaStream | null) {
      events.push(value === null ? 'detach' : 'attach');
      shown = value;
    },
  } as unknown as HTMLVideoElement;
  return { events, stream, video };
}

describe('stopLiveVideo', () => {
  it('takes the stream off the video before any track stops', () => {
    const { events, stream, video } = fixture();
    stopLiveVideo(video, stream);
    expect(events).toEqual(['detach', 'stop video', 'stop audio']);
    expect(video.srcObject).toBeNull();
  });

  it('leaves a video that shows another stream alone and still stops the tracks', () => {
    const { events, video } = fixture();
    const other = fixture();
    stopLiveVideo(video, other.stream);
    expect(events).toEqual([]);
    expect(other.events).toEqual(['stop video', 'stop audio']);
  });

  it('stops the tracks when the video is gone, and detaches when there is no stream', () => {
    const { events, stream, video } = fixture();
    stopLiveVideo(null, stream);
    expect(events).toEqual(['stop video', 'stop audio']);
    stopLiveVideo(video, null);
    expect(events.at(-1)).toBe('detach');
  });
});

describe('endLiveStream', () => {
  it('lets every element showing the stream go before the tracks stop, and leaves the others alone', () => {
    const shown = fixture();
    const other = fixture();
    const root = { querySelectorAll: () => [shown.video, other.video] } as unknown as ParentNode;
    endLiveStream(shown.stream, root);
    expect(shown.events).toEqual(['detach', 'stop video', 'stop audio']);
    expect(other.events).toEqual([]);
    expect(other.video.srcObject).toBe(other.stream);
  });
});

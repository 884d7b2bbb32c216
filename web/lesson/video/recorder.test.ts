// @vitest-environment node
// The recorder's rules with a fake media recorder: the camera demands tried in turn, the format ladder, the
// numbered segments, and a stop that waits for the recorder and for every segment's storing.
import { describe, expect, it, vi } from 'vitest';
import {
  acquireLessonMedia,
  lessonPreferenceExpiry,
  LESSON_MEDIA_CONSTRAINTS,
  pickLessonVideoMime,
  startSegmentedRecording,
  videoExtension,
  type RecordedSegment,
} from './recorder';

function fakeStream(kinds: string[]) {
  const tracks = kinds.map((kind) => ({ kind, stop: vi.fn() }));
  return {
    tracks,
    stream: {
      getTracks: () => tracks,
      getVideoTracks: () => tracks.filter((t) => t.kind === 'video'),
      getAudioTracks: () => tracks.filter((t) => t.kind === 'audio'),
    } as unknown as MediaStream,
  };
}

describe('acquireLessonMedia', () => {
  it('asks again with smaller demands after a refusal or a stream without audio, stopping the incomplete one', async () => {
    const videoOnly = fakeStream(['video']);
    const full = fakeStream(['video', 'audio']);
    const getUserMedia = vi
      .fn()
      .mockRejectedValueOnce(new Error('OverconstrainedError'))
      .mockResolvedValueOnce(videoOnly.stream)
      .mockResolvedValueOnce(full.stream);
    expect(await acquireLessonMedia(getUserMedia)).toBe(full.stream);
    expect(getUserMedia.mock.calls.map(([c]) => c)).toEqual(LESSON_MEDIA_CONSTRAINTS);
    expect(videoOnly.tracks[0].stop).toHaveBeenCalled();
  });

  it('throws the last error, or its own text when no demand threw', async () => {
    const refused = new Error('NotAllowedError');
    await expect(acquireLessonMedia(vi.fn().mockRejectedValue(refused))).rejects.toBe(refused);
    await expect(acquireLessonMedia(vi.fn().mockResolvedValue(fakeStream(['audio']).stream))).rejects.toThrow(
      '未获取到可用的摄像头和麦克风',
    );
  });
});

it.each([
  ['Chromium', (m: string) => m.startsWith('video/webm'), 'video/webm;codecs=vp8,opus', 'webm'],
  ['WebKitGTK', (m: string) => m.startsWith('video/mp4'), 'video/mp4;codecs=avc1,mp4a', 'mp4'],
  ['no format', () => false, '', 'webm'],
])('%s records %s', (_engine, supported, mime, extension) => {
  expect(pickLessonVideoMime({ isTypeSupported: supported })).toBe(mime);
  expect(videoExtension(mime)).toBe(extension);
});

/** A media recorder that delivers what the test hands it. */
class FakeRecorder extends EventTarget {
  state: RecordingState = 'inactive';
  mimeType = 'video/webm;codecs=vp8,opus';
  timeslice = 0;
  start(slice: number) {
    this.state = 'recording';
    this.timeslice = slice;
  }
  pause() {
    this.state = 'paused';
  }
  resume() {
    this.state = 'recording';
  }
  /** What the recorder holds since its last slice: a flush hands it out (an empty one when it holds nothing). */
  held = 'flushed';
  requestData() {
    setTimeout(() => this.deliver(this.held), 1);
  }
  /** Stops later, as engines do: the last data, then the stop event. */
  stop() {
    setTimeout(() => {
      this.deliver('last');
      this.state = 'inactive';
      this.dispatchEvent(new Event('stop'));
    }, 5);
  }
  deliver(text: string) {
    const event = new Event('dataavailable') as Event & { data: Blob };
    event.data = new Blob(text ? [text] : [], { type: 'video/webm' });
    this.dispatchEvent(event);
  }
}

function recording(options: Parameters<typeof startSegmentedRecording>[1]) {
  const recorder = new FakeRecorder();
  let now = 1000;
  const handle = startSegmentedRecording(fakeStream(['video', 'audio']).stream, options, {
    createRecorder: () => recorder as unknown as MediaRecorder,
    pickMime: () => 'video/webm;codecs=vp8,opus',
    now: () => now,
  });
  return { recorder, handle, advance: (ms: number) => (now += ms) };
}

describe('startSegmentedRecording', () => {
  it('numbers non-empty chunks from the start sequence and stop waits for every stored segment', async () => {
    const stored: RecordedSegment[] = [];
    const onSegment = (segment: RecordedSegment) =>
      new Promise<void>((resolve) => setTimeout(() => (stored.push(segment), resolve()), 20));
    const { recorder, handle, advance } = recording({ segmentDurationMs: 30_000, startSequence: 4, onSegment });
    expect(recorder.timeslice).toBe(30_000);
    advance(30_000);
    recorder.deliver('first');
    recorder.deliver('');
    advance(1_500);
    handle.flush();
    const blob = await handle.stop();
    expect(stored.map((s) => [s.sequence, s.durationMs])).toEqual([
      [4, 30_000],
      [5, 1_500],
      [6, 0],
    ]);
    expect(await blob.text()).toBe('firstflushedlast');
    expect(blob.type).toBe('video/webm;codecs=vp8,opus');
  });

  it.each<[RecordingState, string, string[]]>([
    ['recording', 'flushed', ['flushed']],
    ['paused', 'flushed', ['flushed']],
    ['recording', '', []],
    ['inactive', 'flushed', []],
  ])('a flush of a %s recorder holding %j ends once it has stored %j', async (state, held, expected) => {
    const stored: string[] = [];
    // The store takes a while, as a database write does.
    const onSegment = async (segment: RecordedSegment) => {
      const text = await segment.blob.text();
      await new Promise((r) => setTimeout(r, 20));
      stored.push(text);
    };
    const { recorder, handle } = recording({ segmentDurationMs: 30_000, onSegment });
    recorder.state = state;
    recorder.held = held;
    await handle.flush();
    expect(stored).toEqual(expected);
  });

  it('rejects the stop with the first segment failure, and keeps nothing when not retaining', async () => {
    const failing = vi.fn().mockRejectedValueOnce(new Error('disk full')).mockResolvedValue(undefined);
    const { recorder, handle } = recording({ onSegment: failing, retainFullRecording: false });
    recorder.deliver('a');
    await expect(handle.stop()).rejects.toThrow('disk full');
    const quiet = recording({ retainFullRecording: false });
    quiet.recorder.deliver('a');
    expect((await quiet.handle.stop()).size).toBe(0);
  });

  it('tells an unexpected stop apart from an asked one', async () => {
    const onUnexpectedStop = vi.fn();
    const { recorder, handle } = recording({ onUnexpectedStop });
    recorder.state = 'inactive';
    recorder.dispatchEvent(new Event('stop'));
    expect(onUnexpectedStop).toHaveBeenCalledTimes(1);
    const asked = recording({ onUnexpectedStop });
    await asked.handle.stop();
    expect(onUnexpectedStop).toHaveBeenCalledTimes(1);
    // Pausing a recorder that stopped does nothing.
    handle.pause();
    expect(recorder.state).toBe('inactive');
  });
});

describe('lessonPreferenceExpiry', () => {
  it.each([
    [
      'an end after the start',
      { start_time: '2025-03-01T08:00:00Z', end_time: '2025-03-01T08:40:00Z', duration_minutes: 45 },
      '2025-03-01T09:10:00.000Z',
    ],
    [
      'an end before the start',
      { start_time: '2025-03-01T08:00:00Z', end_time: '2025-03-01T07:00:00Z', duration_minutes: 45 },
      '2025-03-01T09:15:00.000Z',
    ],
    ['no end and no duration', { start_time: '2025-03-01T08:00:00Z', duration_minutes: 0 }, '2025-03-01T08:31:00.000Z'],
    ['no start time', { start_time: 'soon', duration_minutes: 45 }, undefined],
  ])('%s', (_name, course, expiry) => {
    expect(lessonPreferenceExpiry(course)).toBe(expiry);
  });
});

// @vitest-environment node
// Node's Blob reads its bytes back as the browsers do; the shared DOM stand-in's does not.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { stopLessonRecording, STOP_RECORDING_FAILED_LOG, videoExtension, type RecordingMedia } from './recording';
import { offerTestRecording, plantedByte } from './test-recording';

function media(recorder: unknown, recordingDisabled = false) {
  const track = { stop: vi.fn() };
  const stream = { getTracks: () => [track, track] } as unknown as MediaStream;
  const m: RecordingMedia = {
    lessonRecorder: { current: recorder },
    lessonStream: { current: stream },
    recordingDisabled,
    setRecordingActive: vi.fn(),
    recordingPaused: { current: true },
  };
  return { m, track };
}

describe('stopping the lesson recording', () => {
  it('hands over the recording typed by its blob and lets go of recorder and stream', async () => {
    const blob = new Blob(['abc'], { type: 'video/mp4' });
    const { m, track } = media({ mime: 'video/webm', stop: () => Promise.resolve(blob) });
    const log = vi.fn();
    expect(await stopLessonRecording(m, log)).toEqual({ blob, mime: 'video/mp4' });
    expect(m.lessonRecorder.current).toBeNull();
    expect(m.lessonStream.current).toBeNull();
    expect(track.stop).toHaveBeenCalledTimes(2);
    expect(m.setRecordingActive).toHaveBeenCalledWith(false);
    expect(m.recordingPaused.current).toBe(false);
    expect(log).not.toHaveBeenCalled();
  });

  it.each<[string, unknown, boolean]>([
    ['a recorder that fails to stop', { mime: 'video/webm', stop: () => Promise.reject(new Error('boom')) }, false],
    ['video switched off for the lesson', { mime: 'video/webm', stop: () => Promise.resolve(new Blob(['x'])) }, true],
    ['no recorder', null, false],
  ])('%s: no recording, and the stream still stops', async (_name, recorder, disabled) => {
    const { m, track } = media(recorder, disabled);
    const log = vi.fn();
    expect(await stopLessonRecording(m, log)).toBeNull();
    expect(track.stop).toHaveBeenCalled();
    expect(m.lessonRecorder.current).toBeNull();
    if (recorder && !disabled) expect(log).toHaveBeenCalledWith(STOP_RECORDING_FAILED_LOG, expect.any(Error));
    else expect(log).not.toHaveBeenCalled();
  });

  it.each([
    ['video/webm;codecs=vp8,opus', 'webm'],
    ['video/mp4;codecs=avc1,mp4a', 'mp4'],
    ['', 'webm'],
  ])('the extension of %j is %s', (mime, extension) => {
    expect(videoExtension(mime)).toBe(extension);
  });
});

describe('the recording offered to end-to-end tests', () => {
  const g = globalThis as { __qzTestHooks?: Record<string, unknown> };
  afterEach(() => {
    delete g.__qzTestHooks;
  });

  it('is offered only where the test shell placed its hooks object', () => {
    const recorder = { current: null as unknown };
    offerTestRecording(recorder)();
    expect(g.__qzTestHooks).toBeUndefined();
  });

  it('plants a recorder whose recording is the known pattern; withdrawing removes the hook', async () => {
    g.__qzTestHooks = {};
    const recorder = { current: null as unknown };
    const withdraw = offerTestRecording(recorder);
    (g.__qzTestHooks.plantLessonRecording as (size: number, mime: string) => void)(300, 'video/webm');
    const { m } = media(recorder.current);
    const recording = await stopLessonRecording(m, vi.fn());
    if (!recording || recording.saved) throw new Error('expected a recording in memory');
    const bytes = new Uint8Array(await recording.blob.arrayBuffer());
    expect(bytes).toHaveLength(300);
    expect(bytes[299]).toBe(plantedByte(299));
    expect(recording.mime).toBe('video/webm');
    withdraw();
    expect(g.__qzTestHooks.plantLessonRecording).toBeUndefined();
  });
});

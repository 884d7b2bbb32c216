// @vitest-environment node
// Node's Blob reads its bytes back as the browsers do; the shared DOM stand-in's does not.
import { describe, expect, it, vi } from 'vitest';
import { LessonVideoJoinError } from '../video/course-video-sink';
import { stopLessonRecording, STOP_RECORDING_FAILED_LOG, videoExtension, type RecordingMedia } from './recording';

function media(recorder: unknown, recordingDisabled = false) {
  const track = { stop: vi.fn() };
  const stream = { getTracks: () => [track, track] } as unknown as MediaStream;
  const m: RecordingMedia = {
    lessonRecorder: { current: recorder },
    lessonStream: { current: stream },
    recordingDisabled,
    setRecordingActive: vi.fn(),
    recordingPaused: { current: true },
    setLessonStreamReady: vi.fn(),
    videoOffRequested: { current: null as Promise<void> | null },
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
    // The header's camera and microphone switches go with the stream.
    expect(m.setLessonStreamReady).toHaveBeenCalledWith(false);
    expect(log).not.toHaveBeenCalled();
  });

  it('waits for a "本节不录像" still stopping its recorder before it ends the camera tracks', async () => {
    const { m, track } = media(null, false);
    let switched: () => void = () => undefined;
    m.videoOffRequested.current = new Promise<void>((resolve) => (switched = resolve));
    const stopping = stopLessonRecording(m, vi.fn());
    await new Promise((r) => setTimeout(r, 10));
    expect(track.stop).not.toHaveBeenCalled();
    switched();
    expect(await stopping).toBeNull();
    expect(track.stop).toHaveBeenCalled();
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

describe('a lesson ended without a recorder in this page run', () => {
  const kept = { saved: { filename: 'video-local-1.mp4', extension: 'mp4' as const, size: 9 } };
  it.each<[string, unknown, boolean, unknown]>([
    ['no recorder: the runs left on disk', null, false, kept],
    ['video switched off: nothing', null, true, null],
  ])('%s', async (_name, recorder, disabled, expected) => {
    const { m } = media(recorder, disabled);
    const fromDisk = vi.fn(async () => kept);
    expect(await stopLessonRecording(m, vi.fn(), undefined, fromDisk)).toEqual(expected);
    expect(fromDisk).toHaveBeenCalledTimes(expected ? 1 : 0);
  });

  it('a running recorder is the video; the runs on disk are not looked for', async () => {
    const blob = new Blob(['abc'], { type: 'video/mp4' });
    const { m } = media({ mime: 'video/mp4', stop: () => Promise.resolve(blob) });
    const fromDisk = vi.fn(async () => kept);
    expect(await stopLessonRecording(m, vi.fn(), undefined, fromDisk)).toEqual({ blob, mime: 'video/mp4' });
    expect(fromDisk).not.toHaveBeenCalled();
  });

  it.each<[string, () => Promise<Blob>]>([
    ['fails', () => Promise.reject(new Error('boom'))],
    ['runs out of time', () => new Promise<Blob>(() => undefined)],
  ])('a desktop recorder that %s to stop: the runs on disk are the video', async (_name, stop) => {
    const { m } = media({ mime: 'video/mp4', stop });
    const fromDisk = vi.fn(async () => kept);
    const log = vi.fn();
    const limit = <T>(stopping: Promise<T>) =>
      Promise.race([stopping, Promise.resolve().then(() => Promise.reject<T>(new Error('录像停止超时')))]);
    expect(await stopLessonRecording(m, log, limit, fromDisk)).toEqual(kept);
    expect(fromDisk).toHaveBeenCalledTimes(1);
    expect(log).toHaveBeenCalledWith(STOP_RECORDING_FAILED_LOG, expect.any(Error));
    expect(m.lessonRecorder.current).toBeNull();
  });

  it('runs on disk that cannot be joined fail the end, which must not go on without them', async () => {
    const { m } = media(null);
    const failed = new LessonVideoJoinError('合并录像失败: 各段录像的编码不同');
    await expect(stopLessonRecording(m, vi.fn(), undefined, () => Promise.reject(failed))).rejects.toBe(failed);
    expect(m.lessonStream.current).toBeNull();
  });

  it('a failure to find the runs is logged and the lesson ends without video', async () => {
    const { m } = media(null);
    const log = vi.fn();
    expect(await stopLessonRecording(m, log, undefined, () => Promise.reject(new Error('合并失败')))).toBeNull();
    expect(log).toHaveBeenCalledWith(STOP_RECORDING_FAILED_LOG, new Error('合并失败'));
  });
});

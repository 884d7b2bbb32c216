// @vitest-environment node
// The desktop video on disk as it comes: chunks appended in order to the lesson's own file, never cutting an
// earlier file, a failed chunk written first with the next one, and what the end learns of the file.
import { expect, it, vi } from 'vitest';
import { createCourseVideoSink } from './course-video-sink';

const toText = (bytes: ArrayBuffer) => Buffer.from(bytes).toString('utf8');

it('appends every chunk in order to the lesson file and reports the bytes on disk', async () => {
  const append = vi.fn(async () => '/data/courses/c1/video-local-1.mp4');
  const sink = createCourseVideoSink('c1', 'local-1', append, toText);
  sink.open('video/mp4; codecs=avc1.4d002a,mp4a');
  await sink.write(new Blob(['ab']));
  await sink.write(new Blob(['cde']));
  expect(append.mock.calls).toEqual([
    ['c1', 'video-local-1.mp4', 'ab', false],
    ['c1', 'video-local-1.mp4', 'cde', false],
  ]);
  expect(await sink.settle()).toEqual({
    saved: { filename: 'video-local-1.mp4', extension: 'mp4', size: 5 },
    error: null,
  });
});

it('keeps a chunk that failed to be written and writes it before the next one', async () => {
  const disk: string[] = [];
  const append = vi
    .fn()
    .mockRejectedValueOnce('写入文件失败: No space left on device')
    .mockImplementation(async (_c: string, _f: string, text: string) => {
      disk.push(text);
      return 'p';
    });
  const sink = createCourseVideoSink('c1', 'local-1', append, toText);
  sink.open('video/webm');
  await sink.write(new Blob(['one']));
  await sink.write(new Blob(['two']));
  expect(disk).toEqual(['one', 'two']);
  expect((await sink.settle()).saved).toMatchObject({ filename: 'video-local-1.webm', size: 6 });
});

it('answers the failure when the disk never takes the last chunk, with what did reach it', async () => {
  const append = vi.fn().mockResolvedValueOnce('p').mockRejectedValue('打开文件失败: denied');
  const sink = createCourseVideoSink('c1', 'local-1', append, toText);
  sink.open('video/webm');
  await sink.write(new Blob(['one']));
  await sink.write(new Blob(['two']));
  expect(await sink.settle()).toEqual({
    saved: { filename: 'video-local-1.webm', extension: 'webm', size: 3 },
    error: '打开文件失败: denied',
  });
});

it('a resumed lesson starts a file of its own beside the ones its earlier runs left', async () => {
  const onDisk = new Set(['video-local-1.mp4', 'video-local-1-2.mp4']);
  const append = vi.fn(async (_c: string, name: string) => {
    onDisk.add(name);
    return name;
  });
  const sink = createCourseVideoSink('c1', 'local-1', append, toText, async (_c, name) => onDisk.has(name));
  sink.open('video/mp4');
  await sink.write(new Blob(['a']));
  await sink.write(new Blob(['b']));
  expect(append.mock.calls.map((c) => c[1])).toEqual(['video-local-1-3.mp4', 'video-local-1-3.mp4']);
  expect((await sink.settle()).saved).toEqual({ filename: 'video-local-1-3.mp4', extension: 'mp4', size: 2 });
});

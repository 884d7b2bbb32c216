import { describe, expect, it, vi } from 'vitest';
import { createCourseVideoSink } from './course-video-sink';
import { keptLessonVideo } from './kept-lesson-video';

const toText = (bytes: ArrayBuffer) => new TextDecoder().decode(bytes);

/** A course folder holding the named files, with the run commands of the window. */
function folder(files: string[]) {
  const onDisk = new Set(files);
  const join = vi.fn(async (_course: string, _first: string, runs: number) => runs * 100);
  const sinkFor = (mime: string) => {
    const sink = createCourseVideoSink(
      'c1',
      'local-1',
      async () => 'p',
      toText,
      async (_c, name) => onDisk.has(name),
      { join, remove: async () => 0 },
    );
    sink.open(mime);
    return sink;
  };
  return { sinkFor, join };
}

describe('the video earlier runs of a lesson left on disk', () => {
  it.each<[string, string[], unknown, unknown[][]]>([
    [
      'two runs of MP4 are joined into the first file',
      ['video-local-1.mp4', 'video-local-1-2.mp4'],
      { filename: 'video-local-1.mp4', extension: 'mp4', size: 200 },
      [['c1', 'video-local-1.mp4', 2]],
    ],
    [
      'a WebM lesson is found too',
      ['video-local-1.webm'],
      { filename: 'video-local-1.webm', extension: 'webm', size: 100 },
      [['c1', 'video-local-1.webm', 1]],
    ],
    ['no file of the lesson: no video', ['video-local-2.mp4'], null, []],
  ])('%s', async (_name, files, expected, joins) => {
    const { sinkFor, join } = folder(files);
    expect(await keptLessonVideo(sinkFor)).toEqual(expected);
    expect(join.mock.calls).toEqual(joins);
  });
});

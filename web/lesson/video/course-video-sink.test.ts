// @vitest-environment node
// The desktop video on disk as it comes: chunks appended in order to the lesson's own file, never cutting an
// earlier file, a failed chunk written first with the next one, and what the end learns of the file.
import { expect, it, vi } from 'vitest';
import {
  createCourseVideoSink,
  createLessonSinks,
  existsByPath,
  LessonVideoJoinError,
  type LessonRunFiles,
  type LessonSinks,
} from './course-video-sink';

const toText = (bytes: ArrayBuffer) => Buffer.from(bytes).toString('utf8');

it('begins the lesson file with its first chunk, appends the rest in order and reports the bytes', async () => {
  const append = vi.fn(async () => '/data/courses/c1/video-local-1.mp4');
  const sink = createCourseVideoSink('c1', 'local-1', append, toText);
  sink.open('video/mp4; codecs=avc1.4d002a,mp4a');
  await sink.write(new Blob(['ab']));
  await sink.write(new Blob(['cde']));
  expect(append.mock.calls).toEqual([
    ['c1', 'video-local-1.mp4', 'ab', true],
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

it.each<[string, unknown, string[], string | null]>([
  [
    'the path command says run 1 is not there',
    '视频文件不存在: /data/courses/c1/video-local-1.mp4',
    ['video-local-1.mp4'],
    null,
  ],
  [
    'the course folder cannot be read',
    '创建课程目录失败: Permission denied',
    [],
    '创建课程目录失败: Permission denied',
  ],
  ['the bridge fails', new Error('bridge closed'), [], 'Error: bridge closed'],
])('%s: only "not there" frees a run\'s name for a new file', async (_name, refusal, written, error) => {
  // Run 1 holds what an earlier page run recorded; the check of it fails as the case says.
  const pathOf = vi.fn(async (_c: string, name: string) => {
    if (name === 'video-local-1.mp4') throw refusal;
    throw `视频文件不存在: /data/courses/c1/${name}`;
  });
  const append = vi.fn(async (_c: string, name: string) => name);
  const sink = createCourseVideoSink('c1', 'local-1', append, toText, existsByPath(pathOf));
  sink.open('video/mp4');
  await sink.write(new Blob(['a']));
  expect(append.mock.calls.map((c) => c[1])).toEqual(written);
  const settled = await sink.settle();
  expect(settled.error === null ? null : String(settled.error)).toBe(error);
});

it.each<[string, string[], string]>([
  ['a gap left by a join below a run recorded during it', ['video-local-1.mp4', 'video-local-1-4.mp4'], '-5'],
  ['a gap left by a removal that failed half-way', ['video-local-1-3.mp4'], '-4'],
  ['runs without a gap', ['video-local-1.mp4', 'video-local-1-2.mp4'], '-3'],
  ['no run yet', [], ''],
])('%s: a new run is numbered after the highest, so the join takes it last', async (_name, before, suffix) => {
  const onDisk = new Set(before);
  const append = vi.fn(async (_c: string, name: string) => name);
  const sink = createCourseVideoSink('c1', 'local-1', append, toText, async (_c, name) => onDisk.has(name));
  sink.open('video/mp4');
  await sink.write(new Blob(['a']));
  expect(append.mock.calls.map((c) => c[1])).toEqual([`video-local-1${suffix}.mp4`]);
});

/** A course folder holding `before` (the runs an earlier page run left), with join and remove over it. */
function folder(before: string[], joined = 9000, sinks: LessonSinks = createLessonSinks()) {
  const onDisk = new Set(before);
  const append = vi.fn(async (...[, name]: [string, string, string?]) => {
    onDisk.add(name);
    return name;
  });
  const exists = async (_c: string, name: string) => onDisk.has(name);
  const files: LessonRunFiles = {
    join: vi.fn(async () => joined),
    remove: vi.fn(async (_c: string, first: string) => {
      const stem = first.replace(/\.[a-z0-9]+$/, '');
      const gone = [...onDisk].filter((n) => n === first || n.startsWith(`${stem}-`));
      gone.forEach((n) => onDisk.delete(n));
      return gone.length;
    }),
  };
  const sink = createCourseVideoSink('c1', 'local-1', append, toText, exists, files, sinks);
  sink.open('video/mp4');
  // Another sink of the same lesson in the same page run, on the same folder.
  const another = () => {
    const other = createCourseVideoSink('c1', 'local-1', append, toText, exists, files, sinks);
    other.open('video/mp4');
    return other;
  };
  return { sink, files, onDisk, append, another };
}

it.each<[string, string[], boolean, [string, number] | null, { filename: string; size: number } | null]>([
  // One run is joined too: the folder may hold a run the page does not see, past a gap in the numbers.
  ['a lesson recorded in one run', [], true, ['video-local-1.mp4', 1], { filename: 'video-local-1.mp4', size: 9000 }],
  [
    'a run left past a gap in the numbers',
    ['video-local-1-3.mp4'],
    true,
    ['video-local-1.mp4', 1],
    { filename: 'video-local-1.mp4', size: 9000 },
  ],
  [
    'a lesson resumed twice',
    ['video-local-1.mp4', 'video-local-1-2.mp4'],
    true,
    ['video-local-1.mp4', 3],
    { filename: 'video-local-1.mp4', size: 9000 },
  ],
  [
    'a resumed lesson whose last run wrote nothing',
    ['video-local-1.mp4', 'video-local-1-2.mp4'],
    false,
    ['video-local-1.mp4', 2],
    { filename: 'video-local-1.mp4', size: 9000 },
  ],
  ['a lesson with nothing on disk', [], false, null, null],
  // The join took away runs without one sample: no video, as for a lesson not recorded.
  ['a lesson whose runs hold no sample', ['video-local-1.mp4'], false, ['video-local-1.mp4', 1], null],
])('%s: the end uploads one file holding every run', async (_name, before, writes, join, saved) => {
  const { sink, files } = folder(before, saved ? 9000 : 0);
  if (writes) {
    await sink.write(new Blob(['a']));
    await sink.write(new Blob(['b']));
  }
  const result = await sink.settle();
  expect(result.error).toBeNull();
  // Stopping the recorder joins nothing: the end asks for the whole lesson when it takes the video.
  expect(files.join).not.toHaveBeenCalled();
  expect(await result.saved?.whole?.()).toEqual(saved ? { ...saved, extension: 'mp4' } : null);
  if (join) expect(files.join).toHaveBeenCalledExactlyOnceWith('c1', ...join);
  else expect(files.join).not.toHaveBeenCalled();
});

it('a join that fails keeps every run', async () => {
  const { sink, files, onDisk } = folder(['video-local-1.mp4']);
  vi.mocked(files.join).mockRejectedValue('合并录像失败: 第 2 段录像缺少画面或声音');
  await sink.write(new Blob(['a']));
  const { saved } = await sink.settle();
  const failed = saved?.whole?.();
  await expect(failed).rejects.toBeInstanceOf(LessonVideoJoinError);
  await expect(failed).rejects.toMatchObject({ cause: '合并录像失败: 第 2 段录像缺少画面或声音' });
  expect([...onDisk].sort()).toEqual(['video-local-1-2.mp4', 'video-local-1.mp4']);
  expect(files.remove).not.toHaveBeenCalled();
});

it('discarding removes every run of the lesson and drops the chunks that still come', async () => {
  const { sink, files, onDisk, append } = folder(['video-local-1.mp4', 'video-other.mp4']);
  await sink.write(new Blob(['a']));
  expect(onDisk.has('video-local-1-2.mp4')).toBe(true);
  await sink.discard();
  expect(files.remove).toHaveBeenCalledWith('c1', 'video-local-1.mp4');
  expect([...onDisk]).toEqual(['video-other.mp4']);
  await sink.write(new Blob(['late']));
  expect(append).toHaveBeenCalledTimes(1);
  expect(await sink.settle()).toEqual({ saved: null, error: null });
  expect(files.join).not.toHaveBeenCalled();
  expect([...onDisk]).toEqual(['video-other.mp4']);
});

it('a chunk that comes after the join began is not written to the run the join took', async () => {
  const { sink, files, append } = folder(['video-local-1.mp4']);
  let finishJoin: (size: number) => void = () => undefined;
  vi.mocked(files.join).mockImplementation(() => new Promise<number>((resolve) => (finishJoin = resolve)));
  await sink.write(new Blob(['a']));
  const { saved } = await sink.settle();
  const joining = saved?.whole?.();
  await vi.waitFor(() => expect(files.join).toHaveBeenCalledOnce());
  // The recorder's stop was given up on; its last chunk arrives now, during the join and after it.
  await sink.write(new Blob(['late']));
  finishJoin(9000);
  expect(await joining).toEqual({ filename: 'video-local-1.mp4', extension: 'mp4', size: 9000 });
  await sink.write(new Blob(['later']));
  expect(append.mock.calls).toEqual([['c1', 'video-local-1-2.mp4', 'a', true]]);
});

it('a join through another sink of the lesson closes the sink of a recorder that never stopped', async () => {
  // The recorder's stop ran out of time: the end joins what is on disk through a sink of its own.
  const { sink: stuck, files, append, another } = folder([]);
  await stuck.write(new Blob(['a']));
  let finishJoin: (size: number) => void = () => undefined;
  vi.mocked(files.join).mockImplementation(() => new Promise<number>((resolve) => (finishJoin = resolve)));
  const { saved } = await another().settle();
  const joining = saved?.whole?.();
  await vi.waitFor(() => expect(files.join).toHaveBeenCalledOnce());
  await stuck.write(new Blob(['late']));
  finishJoin(9000);
  expect(await joining).toEqual({ filename: 'video-local-1.mp4', extension: 'mp4', size: 9000 });
  await stuck.write(new Blob(['later']));
  expect(append.mock.calls).toEqual([['c1', 'video-local-1.mp4', 'a', true]]);
});

it('after a failed join the chunks that waited (a failed write, a late chunk) go to their own run', async () => {
  const { sink, files, onDisk, append } = folder(['video-local-1.mp4']);
  // The disk is full until the join has begun (the join's own hidden copy was refused, say).
  let full = false;
  const disk: string[] = [];
  append.mockImplementation(async (_c: string, name: string, text?: string) => {
    if (full) throw new Error('写入文件失败: No space left on device');
    onDisk.add(name);
    disk.push(`${name}:${text}`);
    return name;
  });
  let failJoin: (err: unknown) => void = () => undefined;
  vi.mocked(files.join).mockImplementation(() => new Promise<number>((_resolve, reject) => (failJoin = reject)));
  await sink.write(new Blob(['a']));
  full = true;
  await sink.write(new Blob(['b']));
  const { saved, error } = await sink.settle();
  expect(error).toBeInstanceOf(Error);
  const joining = saved?.whole?.();
  await vi.waitFor(() => expect(files.join).toHaveBeenCalledOnce());
  full = false;
  // A chunk the stopping recorder still hands over while the join runs waits too.
  const late = sink.write(new Blob(['c']));
  failJoin('合并录像失败: 第 2 段录像无法读取');
  await expect(joining).rejects.toBeInstanceOf(LessonVideoJoinError);
  await late;
  expect(disk).toEqual(['video-local-1-2.mp4:a', 'video-local-1-2.mp4:b', 'video-local-1-2.mp4:c']);
  expect((await sink.settle()).saved).toMatchObject({ filename: 'video-local-1-2.mp4', size: 3 });
});

// @vitest-environment node
// Node's Blob reads slices as the browsers do; the shared DOM stand-in's does not.
import { beforeEach, expect, it, vi } from 'vitest';

const calls: { courseId: string; filename: string; b64: string; truncate: boolean }[] = [];
let failAt = -1;

vi.mock('./api', () => ({
  appendCourseFileB64: vi.fn(async (courseId: string, filename: string, b64: string, truncate: boolean) => {
    calls.push({ courseId, filename, b64, truncate });
    if (calls.length - 1 === failAt) throw '写入文件失败: No space left on device';
    return `/data/courses/${courseId}/${filename}`;
  }),
}));

const { writeCourseBlob } = await import('./course-blob');

const decode = (b64: string) => Buffer.from(b64, 'base64');

beforeEach(() => {
  calls.length = 0;
  failAt = -1;
});

it('sends 4 MiB slices of raw bytes in order, truncating only with the first', async () => {
  const bytes = new Uint8Array(9_000_000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + 7) & 0xff;
  const path = await writeCourseBlob('c1', 'video.webm', new Blob([bytes]));

  expect(path).toBe('/data/courses/c1/video.webm');
  expect(calls.map((c) => decode(c.b64).length)).toEqual([4_194_304, 4_194_304, 611_392]);
  expect(calls.map((c) => c.truncate)).toEqual([true, false, false]);
  expect(Buffer.concat(calls.map((c) => decode(c.b64))).equals(Buffer.from(bytes))).toBe(true);
});

it('an empty blob makes one truncating call with no data', async () => {
  await writeCourseBlob('c1', 'reference_a.pdf', new Blob([]));
  expect(calls).toEqual([{ courseId: 'c1', filename: 'reference_a.pdf', b64: '', truncate: true }]);
});

it('stops at the first failing slice and rejects with its text', async () => {
  failAt = 1;
  await expect(writeCourseBlob('c1', 'video.webm', new Blob([new Uint8Array(9_000_000)]))).rejects.toBe(
    '写入文件失败: No space left on device',
  );
  expect(calls).toHaveLength(2);
});

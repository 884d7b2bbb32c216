// @vitest-environment node
// The pupil's "本节不录像" kept in the page's key-value stores when the lesson database takes no write.
import { expect, it } from 'vitest';
import { MemoryStorage } from '../../test/memory-storage';
import { keepNoVideoMark, readNoVideoMark } from './no-video-mark';

const NOW = Date.UTC(2025, 2, 1, 9);
const choice = (studentId: string, courseId: string, expiresAt?: string) => ({
  courseId,
  recordingDisabledForLesson: true,
  updatedAt: new Date(NOW).toISOString(),
  expiresAt,
  studentId,
});

it("reads the pupil's own mark for the course from whichever store took it, until it expires", () => {
  const tab = new MemoryStorage();
  const origin = new MemoryStorage();
  origin.full = true;
  const until = new Date(NOW + 60_000).toISOString();
  expect(keepNoVideoMark(choice('s1', 'c1', until), NOW, [tab, origin])).toBe(true);
  expect(readNoVideoMark('c1', 's1', NOW, [origin, tab])).toMatchObject({ studentId: 's1', courseId: 'c1' });
  expect(readNoVideoMark('c1', 's2', NOW, [origin, tab])).toBeNull();
  expect(readNoVideoMark('c2', 's1', NOW, [origin, tab])).toBeNull();
  expect(readNoVideoMark('c1', 's1', NOW + 60_000, [tab])).toBeNull();
});

it('says so when no store takes the mark, and drops expired marks when it keeps one', () => {
  const full = new MemoryStorage();
  full.full = true;
  expect(keepNoVideoMark(choice('s1', 'c1'), NOW, [full])).toBe(false);
  const store = new MemoryStorage();
  keepNoVideoMark(choice('s1', 'c1', new Date(NOW).toISOString()), NOW - 1, [store]);
  keepNoVideoMark(choice('s1', 'c2'), NOW, [store]);
  expect(store.length).toBe(1);
  expect(readNoVideoMark('c2', 's1', NOW, [store])).not.toBeNull();
});

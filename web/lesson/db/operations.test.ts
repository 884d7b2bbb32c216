// @vitest-environment node
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it } from 'vitest';
import { LESSON_DB_NAME, NO_INDEXEDDB_TEXT, runLessonOperation } from './connection';
import {
  deleteSegments,
  getLessonPreference,
  getLocalSession,
  latestOpenSessionForCourse,
  listSegments,
  putLessonPreference,
  putLocalSession,
  putSegment,
  updateLocalSession,
  updateSegment,
} from './operations';
import { buildSegmentRecord } from './segments';
import { newLocalSession } from './sessions';
import type { LocalLessonSession } from './records';

const globals = globalThis as { indexedDB?: IDBFactory };

beforeEach(() => {
  globals.indexedDB = new IDBFactory();
});

function session(courseId: string, updatedAt: string, status: LocalLessonSession['status'] = 'draft') {
  const base = newLocalSession({ courseId, now: Date.parse(updatedAt) });
  return { ...base, id: `${courseId}-${updatedAt}`, updatedAt, status };
}

/** Resolves true when the database can be deleted without waiting on an open connection. */
function deletesWithoutBlocking(): Promise<boolean> {
  return new Promise((resolve, reject) => {
    const req = globals.indexedDB!.deleteDatabase(LESSON_DB_NAME);
    req.onblocked = () => resolve(false);
    req.onsuccess = () => resolve(true);
    req.onerror = () => reject(req.error);
  });
}

describe('sessions', () => {
  it('stores a session unchanged and reads it back', async () => {
    const s = session('c1', '2025-03-01T08:00:00.000Z');
    await putLocalSession(s);
    expect(await getLocalSession(s.id)).toEqual(s);
    expect(await getLocalSession('missing')).toBeNull();
  });

  it('resumes the newest open session of the course, never a closed or foreign one', async () => {
    const older = session('c1', '2025-03-01T08:00:00.000Z');
    const newer = session('c1', '2025-03-01T09:00:00.000Z', 'paused');
    const closed = session('c1', '2025-03-01T10:00:00.000Z', 'closed');
    const foreign = session('c2', '2025-03-01T11:00:00.000Z');
    for (const s of [newer, closed, foreign, older]) await putLocalSession(s);
    expect((await latestOpenSessionForCourse('c1', 'pupil-a'))?.id).toBe(newer.id);
    expect(await latestOpenSessionForCourse('c3', 'pupil-a')).toBeNull();
  });

  it('resumes an open session whose end is still to be finished before a newer one of the course', async () => {
    const failedEnd = {
      ...session('c1', '2025-03-01T08:00:00.000Z', 'paused'),
      serverSubmissionStatus: 'failed' as const,
    };
    const newer = session('c1', '2025-03-01T09:00:00.000Z', 'recording');
    for (const s of [failedEnd, newer]) await putLocalSession(s);
    expect((await latestOpenSessionForCourse('c1', 'pupil-a'))?.id).toBe(failedEnd.id);
  });

  it("passes over another pupil's open session of the course, and resumes one of no one yet", async () => {
    const mine = { ...session('c1', '2025-03-01T08:00:00.000Z'), studentId: 'pupil-a' };
    const theirs = { ...session('c1', '2025-03-01T09:00:00.000Z'), studentId: 'pupil-b' };
    for (const s of [mine, theirs]) await putLocalSession(s);
    expect((await latestOpenSessionForCourse('c1', 'pupil-a'))?.id).toBe(mine.id);
    expect((await latestOpenSessionForCourse('c1', 'pupil-b'))?.id).toBe(theirs.id);
    expect(await latestOpenSessionForCourse('c1', 'pupil-c')).toBeNull();
    const nobodys = session('c1', '2025-03-01T10:00:00.000Z');
    await putLocalSession(nobodys);
    expect((await latestOpenSessionForCourse('c1', 'pupil-c'))?.id).toBe(nobodys.id);
    expect((await latestOpenSessionForCourse('c1', 'pupil-a'))?.id).toBe(nobodys.id);
  });

  it('merges fields over the stored session, keeping what another page saved meanwhile', async () => {
    const s = session('c1', '2025-03-01T08:00:00.000Z');
    await putLocalSession(s);
    const saved = { ...s, checkpoint: { ...s.checkpoint, elapsedMs: 61_000 } };
    await putLocalSession(saved);
    const merged = await updateLocalSession(s.id, { keptVideoSince: '2025-03-02T08:00:00.000Z' });
    expect(merged).toEqual({ ...saved, keptVideoSince: '2025-03-02T08:00:00.000Z' });
    expect(await getLocalSession(s.id)).toEqual(merged);
    await expect(updateLocalSession('missing', { keptVideoSince: 'x' })).rejects.toThrow('本地课堂不存在，无法更新。');
    expect(await getLocalSession('missing')).toBeNull();
  });

  it('closes the connection when an operation fails', async () => {
    const broken = { ...session('c1', '2025-03-01T08:00:00.000Z'), id: undefined } as unknown as LocalLessonSession;
    await expect(putLocalSession(broken)).rejects.toThrow();
    expect(await deletesWithoutBlocking()).toBe(true);
  });

  it('fails with the fixed text when the browser has no IndexedDB', async () => {
    delete globals.indexedDB;
    await expect(getLocalSession('x')).rejects.toThrow(NO_INDEXEDDB_TEXT);
  });
});

describe('lesson preferences', () => {
  const NOW = Date.UTC(2025, 2, 1, 9);
  it.each([
    ['expired 1 ms ago', new Date(NOW - 1).toISOString(), false],
    ['expiring now', new Date(NOW).toISOString(), false],
    ['expiring later', new Date(NOW + 1).toISOString(), true],
    ['without expiry', undefined, true],
    ['with an unreadable expiry', 'soon', true],
  ])('a preference %s reads as present: %s', async (_name, expiresAt, present) => {
    await putLessonPreference({ courseId: 'c1', recordingDisabledForLesson: true, expiresAt, studentId: 's1' }, NOW);
    const read = await getLessonPreference('c1', 's1', NOW);
    expect(read !== null).toBe(present);
    if (read) expect(read.updatedAt).toBe(new Date(NOW).toISOString());
  });

  it("keeps each pupil's choice for the course apart; a pupil without one reads none", async () => {
    const later = new Date(NOW + 3_600_000).toISOString();
    await putLessonPreference(
      { courseId: 'c1', recordingDisabledForLesson: true, expiresAt: later, studentId: 's1' },
      NOW,
    );
    expect(await getLessonPreference('c1', 's2', NOW)).toBeNull();
    await putLessonPreference({ courseId: 'c1', recordingDisabledForLesson: true, studentId: 's2' }, NOW);
    expect(await getLessonPreference('c1', 's1', NOW)).toMatchObject({ studentId: 's1', expiresAt: later });
    expect(await getLessonPreference('c1', 's2', NOW)).toMatchObject({ studentId: 's2' });
    expect(await getLessonPreference('c2', 's1', NOW)).toBeNull();
  });

  it("reads a course's choice stored by an earlier version as no pupil's, and keeps it beside the pupils' own", async () => {
    const earlier = { courseId: 'c1', recordingDisabledForLesson: true, updatedAt: '2025-03-01T08:20:00.000Z' };
    await runLessonOperation<void>('lesson_preferences', 'readwrite', (store, op) => op.request(store.put(earlier)));
    expect(await getLessonPreference('c1', 's1', NOW)).toEqual(earlier);
    await putLessonPreference({ courseId: 'c1', recordingDisabledForLesson: true, studentId: 's2' }, NOW);
    expect(await getLessonPreference('c1', 's1', NOW)).toEqual(earlier);
    expect(await getLessonPreference('c1', 's2', NOW)).toMatchObject({ studentId: 's2' });
  });
});

describe('segments', () => {
  const seg = (sessionId: string, sequence: number) =>
    buildSegmentRecord({
      sessionId,
      sequence,
      mimeType: 'video/webm',
      durationMs: 30_000,
      blob: new Blob([`part ${sequence}`]),
      now: 0,
    });

  it("lists one session's segments in order, Blob included, and deletes them together", async () => {
    for (const s of [seg('a', 2), seg('b', 0), seg('a', 0), seg('a', 1)]) await putSegment(s);
    const listed = await listSegments('a');
    expect(listed.map((s) => s.sequence)).toEqual([0, 1, 2]);
    expect(await listed[2].blob.text()).toBe('part 2');
    await deleteSegments('a');
    expect(await listSegments('a')).toEqual([]);
    expect(await listSegments('b')).toHaveLength(1);
  });

  it('merges a patch, removing fields given as undefined', async () => {
    await putSegment({ ...seg('a', 0), uploadError: 'timeout' });
    const patch = { uploadStatus: 'committed' as const, uploadError: undefined, serverPartId: 'p1' };
    const merged = await updateSegment('a-0', patch);
    expect(merged).toMatchObject({ uploadStatus: 'committed', serverPartId: 'p1', uploadAttempts: 0 });
    expect('uploadError' in merged).toBe(false);
    const [stored] = await listSegments('a');
    expect(stored).toMatchObject({ uploadStatus: 'committed', serverPartId: 'p1' });
    expect('uploadError' in stored).toBe(false);
  });

  it('refuses to update a segment that is gone', async () => {
    await putSegment(seg('a', 0));
    await deleteSegments('a');
    await expect(updateSegment('a-0', { uploadStatus: 'failed' })).rejects.toThrow(
      '本地媒体分段不存在，无法更新上传状态。',
    );
    expect(await deletesWithoutBlocking()).toBe(true);
  });
});

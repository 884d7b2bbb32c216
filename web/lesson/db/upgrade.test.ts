// @vitest-environment node
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, expect, it } from 'vitest';
import { LESSON_DB_NAME } from './connection';
import { getLessonPreference, getLocalSession, listSegments, putLessonPreference } from './operations';
import { newLocalSession } from './sessions';
import { buildSegmentRecord } from './segments';

const globals = globalThis as { indexedDB?: IDBFactory };

beforeEach(() => {
  globals.indexedDB = new IDBFactory();
});

/** A database as the first version left it: sessions and segments only. */
function createVersionOne(records: { session: object; segment: object }): Promise<void> {
  return new Promise((resolve, reject) => {
    const req = globals.indexedDB!.open(LESSON_DB_NAME, 1);
    req.onupgradeneeded = () => {
      const db = req.result;
      db.createObjectStore('sessions', { keyPath: 'id' }).createIndex('updatedAt', 'updatedAt');
      db.createObjectStore('segments', { keyPath: 'id' }).createIndex('sessionId', 'sessionId');
      const tx = req.transaction!;
      tx.objectStore('sessions').put(records.session);
      tx.objectStore('segments').put(records.segment);
    };
    req.onsuccess = () => {
      req.result.close();
      resolve();
    };
    req.onerror = () => reject(req.error);
  });
}

it('opening a version 1 database adds the preference store and keeps the stored records', async () => {
  const session = newLocalSession({ courseId: 'c1', now: 0 });
  const segment = buildSegmentRecord({
    sessionId: session.id,
    sequence: 0,
    mimeType: 'video/webm',
    durationMs: 1,
    blob: new Blob(['v']),
    now: 0,
  });
  await createVersionOne({ session, segment });

  expect(await getLocalSession(session.id)).toEqual(session);
  expect((await listSegments(session.id)).map((s) => s.id)).toEqual([segment.id]);
  await putLessonPreference({ courseId: 'c1', recordingDisabledForLesson: true, studentId: 's1' });
  expect(await getLessonPreference('c1', 's1')).toMatchObject({ recordingDisabledForLesson: true });

  const version = await new Promise<number>((resolve) => {
    const req = globals.indexedDB!.open(LESSON_DB_NAME);
    req.onsuccess = () => {
      resolve(req.result.version);
      req.result.close();
    };
  });
  expect(version).toBe(2);
});

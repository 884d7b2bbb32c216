// @vitest-environment node
// Videos kept after their record went in without them, over the real lesson database (fake-indexeddb), a
// small cloud and an injected clock: finished with only the missing parts and then deleted, never touched
// while their lesson is open or still to be ended, and deleted unsent after 7 days.
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  deleteSegments,
  getLocalSession,
  listLocalSessions,
  listSegments,
  putLocalSession,
  putSegment,
  updateSegment,
} from '../db/operations';
import type { LocalLessonSession, MediaUploadState } from '../db/records';
import { buildSegmentRecord } from '../db/segments';
import { newLocalSession } from '../db/sessions';
import type { MediaPart } from './api';
import { KEPT_VIDEO_MAX_AGE_MS, sweepKeptVideos, type KeptVideoDeps } from './kept-video';

const globals = globalThis as { indexedDB?: IDBFactory };
const SUBMITTED_AT = Date.parse('2025-03-01T09:00:00Z');

function fakeCloud() {
  const sessions = new Map<string, { key: string; parts: Map<number, MediaPart>; completed: boolean }>();
  const uploaded: number[] = [];
  let failUploads = false;
  const api = {
    createMediaSession: vi.fn(async (input: { idempotencyKey: string; recordId: string }) => {
      const id = `ms-${input.idempotencyKey}`;
      if (!sessions.has(id)) sessions.set(id, { key: input.idempotencyKey, parts: new Map(), completed: false });
      return { session: { id, status: 'uploading', parts: [] }, asset: { id: 'asset-1' } };
    }),
    getMediaSession: vi.fn(async (id: string) => {
      const s = sessions.get(id);
      if (!s) throw new Error('媒体会话不存在');
      return { id, status: s.completed ? 'completed' : 'uploading', parts: [...s.parts.values()] };
    }),
    registerMediaPart: vi.fn(async (_id: string, sequence: number) => ({
      part: { id: `p${sequence}`, sequence, status: 'pending', sha256: '' },
      credential: { upload_url: `/upload/${sequence}` },
    })),
    uploadPartBlob: vi.fn(async (credential: { upload_url: string }) => {
      if (failUploads) throw new TypeError('Failed to fetch');
      uploaded.push(Number(credential.upload_url.split('/').pop()));
    }),
    sha256Hex: vi.fn(async (blob: Blob) => `sha-of-${blob.size}`),
    completeMediaPart: vi.fn(async (id: string, sequence: number, _size: number, sha256: string) => {
      const part = { id: `p${sequence}`, sequence, status: 'committed', sha256 };
      sessions.get(id)?.parts.set(sequence, part);
      return part;
    }),
    completeMediaSession: vi.fn(async (id: string) => {
      const s = sessions.get(id);
      if (!s || [...s.parts.values()].length === 0) throw new Error('媒体分段尚未全部确认');
      s.completed = true;
      return { id, status: 'completed', parts: [] };
    }),
  };
  return {
    sessions,
    uploaded,
    api,
    failUploads: () => {
      failUploads = true;
    },
  };
}

let now = SUBMITTED_AT + 60_000;
let online = true;
const logs: string[] = [];

function depsOf(cloud: ReturnType<typeof fakeCloud>): KeptVideoDeps {
  return {
    listLocalSessions,
    putLocalSession,
    listSegments,
    updateSegment,
    deleteSegments,
    ...cloud.api,
    isOnline: () => online,
    now: () => now,
    log: (message) => logs.push(message),
  };
}

async function storeLesson(fields: Partial<LocalLessonSession>, sequences = [0, 1]) {
  const session: LocalLessonSession = {
    ...newLocalSession({ courseId: 'course-1', now: SUBMITTED_AT - 3_600_000 }),
    status: 'closed',
    serverSubmissionStatus: 'submitted',
    serverSubmittedAt: new Date(SUBMITTED_AT).toISOString(),
    serverRecordId: 'rec-1',
    ...fields,
  };
  session.id = `local-${Math.random().toString(36).slice(2, 8)}`;
  await putLocalSession(session);
  for (const sequence of sequences) {
    await putSegment(
      buildSegmentRecord({
        sessionId: session.id,
        sequence,
        mimeType: 'video/webm;codecs=vp8,opus',
        durationMs: 30_000,
        blob: new Blob([new Uint8Array(10 + sequence)]),
      }),
    );
  }
  return session;
}

const givenUp = (id: string, serverSessionId: string): MediaUploadState => ({
  idempotencyKey: `${id}:video`,
  mimeType: 'video/webm',
  status: 'failed',
  serverSessionId,
  serverAssetId: 'asset-1',
  error: '媒体分段上传失败（500）',
});

beforeEach(() => {
  globals.indexedDB = new IDBFactory();
  now = SUBMITTED_AT + 60_000;
  online = true;
  logs.length = 0;
});

describe('a video given up at the end of its lesson', () => {
  it('is finished in its own media session with only the missing parts, then deleted', async () => {
    const cloud = fakeCloud();
    const lesson = await storeLesson({});
    // The end created the media session and got the first part through before it gave up.
    const mediaId = `ms-${lesson.id}:video`;
    cloud.sessions.set(mediaId, {
      key: `${lesson.id}:video`,
      parts: new Map([[0, { id: 'p0', sequence: 0, status: 'committed', sha256: 'x' }]]),
      completed: false,
    });
    await putLocalSession({ ...lesson, mediaUpload: givenUp(lesson.id, mediaId) });

    await sweepKeptVideos(depsOf(cloud), null);

    expect(cloud.api.createMediaSession).not.toHaveBeenCalled();
    expect(cloud.uploaded).toEqual([1]);
    expect(cloud.sessions.get(mediaId)?.completed).toBe(true);
    expect(await listSegments(lesson.id)).toEqual([]);
    expect((await getLocalSession(lesson.id))?.mediaUpload).toMatchObject({
      status: 'completed',
      serverSessionId: mediaId,
      idempotencyKey: `${lesson.id}:video`,
    });
  });

  it('without a media session of its own gets one under the lesson key and the record', async () => {
    const cloud = fakeCloud();
    const lesson = await storeLesson({});
    await sweepKeptVideos(depsOf(cloud), null);
    expect(cloud.api.createMediaSession).toHaveBeenCalledWith(
      expect.objectContaining({ recordId: 'rec-1', idempotencyKey: `${lesson.id}:video`, durationMs: 60_000 }),
    );
    expect(cloud.uploaded).toEqual([0, 1]);
    expect(await listSegments(lesson.id)).toEqual([]);
  });

  it('that fails to go up again is kept for the next load', async () => {
    const cloud = fakeCloud();
    cloud.failUploads();
    const lesson = await storeLesson({});
    await sweepKeptVideos(depsOf(cloud), null);
    expect(await listSegments(lesson.id)).toHaveLength(2);
    expect(logs).toContain('课后补传录像未完成，下次打开时再试：');
  });
});

describe('lessons the sweep leaves alone', () => {
  it.each<[string, Partial<LocalLessonSession>, boolean]>([
    ['the lesson open in this page', {}, true],
    ['a lesson whose end is still to be retried', { status: 'paused', serverSubmissionStatus: 'failed' }, false],
    ['a lesson still running', { status: 'recording', serverSubmissionStatus: undefined }, false],
  ])('%s', async (_name, fields, isOpenHere) => {
    const cloud = fakeCloud();
    const lesson = await storeLesson(fields);
    // Long past the 7 days too: still not touched.
    now = SUBMITTED_AT + 30 * KEPT_VIDEO_MAX_AGE_MS;
    await sweepKeptVideos(depsOf(cloud), isOpenHere ? lesson.id : 'local-other');
    expect(await listSegments(lesson.id)).toHaveLength(2);
    expect(cloud.api.createMediaSession).not.toHaveBeenCalled();
    expect(cloud.api.registerMediaPart).not.toHaveBeenCalled();
  });
});

describe('the 7 days', () => {
  it.each([
    ['a moment short of 7 days, offline: kept', KEPT_VIDEO_MAX_AGE_MS - 1, 2],
    ['7 days after the record went in, offline: deleted unsent', KEPT_VIDEO_MAX_AGE_MS, 0],
    ['8 days: deleted unsent', KEPT_VIDEO_MAX_AGE_MS + 86_400_000, 0],
  ])('%s', async (_name, age, left) => {
    const cloud = fakeCloud();
    online = false;
    const lesson = await storeLesson({});
    now = SUBMITTED_AT + age;
    await sweepKeptVideos(depsOf(cloud), null);
    expect(await listSegments(lesson.id)).toHaveLength(left);
    expect(cloud.api.registerMediaPart).not.toHaveBeenCalled();
  });
});

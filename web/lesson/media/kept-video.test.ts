// @vitest-environment node
// Videos kept after their record went in without them, over the real lesson database (fake-indexeddb), a
// small cloud and an injected clock: finished with only the missing parts, then only what the cloud holds is
// deleted; never touched while their lesson is open or still to be ended, nor for another pupil; never sent when
// the runs could not be joined or the pupil chose no video; deleted at 7 days only after a last try.
import { IDBFactory } from 'fake-indexeddb';
import fs from 'node:fs';
import path from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  deleteSegments,
  deleteSegmentsById,
  getLocalSession,
  listLocalSessions,
  listSegments,
  putLocalSession,
  putSegment,
  updateLocalSession,
  updateSegment,
} from '../db/operations';
import type { LocalLessonSession, MediaUploadState } from '../db/records';
import { buildSegmentRecord } from '../db/segments';
import { emptyCheckpoint, newLocalSession } from '../db/sessions';
import { courseAt, T0 } from '../clock/fixtures';
import type { SummaryReport } from '../report/summary-report';
import type { RecordedSegment } from '../video/recorder';
import { createSegmentWriter } from '../video/segment-writer';
import type { MediaPart } from './api';
import { KEPT_VIDEO_LOG, KEPT_VIDEO_MAX_AGE_MS, sweepKeptVideos, type KeptVideoDeps } from './kept-video';
import { submitBrowserLesson } from './submission';

const globals = globalThis as { indexedDB?: IDBFactory };
const SUBMITTED_AT = Date.parse('2025-03-01T09:00:00Z');
const DAY = 86_400_000;
const PUPIL = 'stu-1';

/**
 * A cloud of media sessions and records. As the cloud does, completing a media session files its video into its
 * record when that record holds none; a submission with video files the record's completed video.
 */
function fakeCloud() {
  const sessions = new Map<
    string,
    { key: string; recordId: string; parts: Map<number, MediaPart>; completed: boolean }
  >();
  // record id → the asset id of the video it holds, null for none
  const records = new Map<string, string | null>([['rec-1', null]]);
  const uploaded: number[] = [];
  const submits: { skipVideo: boolean }[] = [];
  let failUploads = false;
  let submitOffline = 0;
  let submitMediaRefusal = 0;
  let fileOnCompletion = true;
  let loseCompletionAnswer = 0;
  let onUpload: (() => void) | null = null;
  const assetOf = (id: string) => `asset-${id}`;
  const api = {
    createMediaSession: vi.fn(async (input: { idempotencyKey: string; recordId: string }) => {
      const id = `ms-${input.idempotencyKey}`;
      if (!sessions.has(id)) {
        sessions.set(id, { key: input.idempotencyKey, recordId: input.recordId, parts: new Map(), completed: false });
      }
      return { session: { id, status: 'uploading', parts: [] }, asset: { id: assetOf(id) } };
    }),
    getMediaSession: vi.fn(async (id: string) => {
      const s = sessions.get(id);
      if (!s) throw new Error('媒体会话不存在');
      return { id, status: s.completed ? 'completed' : 'uploading', parts: [...s.parts.values()] };
    }),
    registerMediaPart: vi.fn(async (id: string, sequence: number) => {
      if (sessions.get(id)?.completed) throw new Error('媒体会话已完成，不能再登记分段');
      return {
        part: { id: `p${sequence}`, sequence, status: 'pending', sha256: '' },
        credential: { upload_url: `/upload/${sequence}` },
      };
    }),
    uploadPartBlob: vi.fn(async (credential: { upload_url: string }) => {
      if (failUploads) throw new TypeError('Failed to fetch');
      onUpload?.();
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
      if (fileOnCompletion && records.get(s.recordId) === null) records.set(s.recordId, assetOf(id));
      if (loseCompletionAnswer > 0) {
        loseCompletionAnswer -= 1;
        throw new TypeError('Failed to fetch');
      }
      return { id, status: 'completed', parts: [] };
    }),
    recordVideoOf: vi.fn(async (recordId: string) => {
      if (!records.has(recordId)) throw new Error('云端课堂记录中没有找到本节记录');
      return records.get(recordId) ?? null;
    }),
    // The end's own calls, for a lesson ended in the same test.
    syncClassroomDraft: vi.fn(async () => ({ recordId: 'rec-1', revision: 2, submitted: false })),
    submitBrowserRecord: vi.fn(async (input: { recordId: string; skipVideo?: boolean }) => {
      if (submitOffline > 0) {
        submitOffline -= 1;
        throw new TypeError('Failed to fetch');
      }
      if (submitMediaRefusal > 0 && input.skipVideo !== true) {
        submitMediaRefusal -= 1;
        throw new Error('录像媒体尚未完成确认');
      }
      submits.push({ skipVideo: input.skipVideo === true });
      const video = [...sessions.entries()].find(([, s]) => s.recordId === input.recordId && s.completed);
      records.set(input.recordId, input.skipVideo !== true && video ? assetOf(video[0]) : null);
      return { recordId: input.recordId, submissionStatus: 'submitted' };
    }),
  };
  return {
    sessions,
    records,
    uploaded,
    submits,
    api,
    assetOf,
    failUploads: () => {
      failUploads = true;
    },
    failNextSubmit: () => {
      submitOffline = 1;
    },
    refuseNextSubmitWithVideo: () => {
      submitMediaRefusal = 1;
    },
    /** Runs `fn` after each part the cloud receives. */
    afterEachUpload: (fn: () => void) => {
      onUpload = fn;
    },
    /** Every part is refused as the cloud refuses a request without a valid sign-in. */
    refuseUploadsUnsignedIn: () => {
      api.uploadPartBlob.mockImplementation(async () => {
        throw Object.assign(new Error('未登录或登录已过期'), { status: 401 });
      });
    },
    loseNextCompletionAnswer: () => {
      loseCompletionAnswer = 1;
    },
    /** A completion no longer files the video (its media session names another record, say). */
    neverFile: () => {
      fileOnCompletion = false;
    },
  };
}

type Cloud = ReturnType<typeof fakeCloud>;

let now = SUBMITTED_AT + 60_000;
let online = true;
let clockKnown = true;
let signedIn = true;
const logs: { message: string; detail: unknown }[] = [];
const messages = () => logs.map((l) => l.message);

function depsOf(cloud: Cloud): KeptVideoDeps {
  return {
    listLocalSessions,
    putLocalSession,
    updateLocalSession,
    listSegments,
    updateSegment,
    deleteSegments,
    deleteSegmentsById,
    ...cloud.api,
    isOnline: () => online,
    now: () => now,
    clockKnown: () => clockKnown,
    stillSignedIn: () => signedIn,
    log: (message, detail) => logs.push({ message, detail }),
  };
}

/** The end's submission over the same database and cloud. */
const endDeps = (cloud: Cloud) => ({ ...depsOf(cloud), ...cloud.api, getLocalSession, sleep: async () => undefined });

const sweep = (cloud: Cloud, openSessionId: string | null = null, studentId = PUPIL) =>
  sweepKeptVideos(depsOf(cloud), openSessionId, studentId);

async function storeLesson(fields: Partial<LocalLessonSession>, sequences = [0, 1]) {
  const session: LocalLessonSession = {
    ...newLocalSession({ courseId: 'course-1', studentId: PUPIL, now: SUBMITTED_AT - 3_600_000 }),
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
        now: SUBMITTED_AT - 60_000,
      }),
    );
  }
  return session;
}

/** A lesson whose second recorder run (after a reload, another picture size) could not be joined on. */
async function storeLessonOfTwoRuns(fields: Partial<LocalLessonSession>) {
  const lesson = await storeLesson(fields, []);
  const fixture = (name: string) =>
    new Uint8Array(fs.readFileSync(path.join(import.meta.dirname, '../video/fixtures', name)));
  for (const run of [fixture('run-a.webm'), fixture('run-wide.webm')]) {
    const writer = createSegmentWriter({
      sessionId: lesson.id,
      listSegments,
      putSegment,
      buildSegmentRecord: (input) => buildSegmentRecord({ ...input, now: SUBMITTED_AT - 60_000 }),
      segmentMs: 30_000,
      log: () => undefined,
    });
    const size = Math.ceil(run.length / 2);
    for (let i = 0; i < 2; i++) {
      const chunk: RecordedSegment = {
        blob: new Blob([run.slice(i * size, (i + 1) * size)]),
        mimeType: 'video/webm;codecs=vp8,opus',
        sequence: i,
        durationMs: 1000,
      };
      await writer.write(chunk);
    }
    await writer.idle();
  }
  const stored = await listSegments(lesson.id);
  expect(stored.map((s) => [s.sequence, s.separateRun === true])).toEqual([
    [0, false],
    [1, true],
  ]);
  return lesson;
}

const givenUp = (id: string, serverSessionId: string): MediaUploadState => ({
  idempotencyKey: `${id}:video`,
  mimeType: 'video/webm',
  status: 'failed',
  serverSessionId,
  serverAssetId: `asset-${serverSessionId}`,
  error: '媒体分段上传失败（500）',
});

const mediaCalls = (cloud: Cloud) =>
  cloud.api.createMediaSession.mock.calls.length +
  cloud.api.registerMediaPart.mock.calls.length +
  cloud.api.completeMediaSession.mock.calls.length;

const storedSequences = async (id: string) => (await listSegments(id)).map((s) => s.sequence);

beforeEach(() => {
  globals.indexedDB = new IDBFactory();
  now = SUBMITTED_AT + 60_000;
  online = true;
  clockKnown = true;
  signedIn = true;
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
      recordId: 'rec-1',
      parts: new Map([[0, { id: 'p0', sequence: 0, status: 'committed', sha256: 'x' }]]),
      completed: false,
    });
    await putLocalSession({ ...lesson, mediaUpload: givenUp(lesson.id, mediaId) });

    await sweep(cloud);

    expect(cloud.api.createMediaSession).not.toHaveBeenCalled();
    expect(cloud.uploaded).toEqual([1]);
    expect(cloud.sessions.get(mediaId)?.completed).toBe(true);
    expect(await listSegments(lesson.id)).toEqual([]);
    expect((await getLocalSession(lesson.id))?.mediaUpload).toMatchObject({
      status: 'completed',
      serverSessionId: mediaId,
      idempotencyKey: `${lesson.id}:video`,
    });
    expect(logs).toEqual([{ message: KEPT_VIDEO_LOG.sent, detail: { session: lesson.id, segments: [0, 1] } }]);
  });

  it('without a media session of its own gets one under the lesson key and the record', async () => {
    const cloud = fakeCloud();
    const lesson = await storeLesson({});
    await sweep(cloud);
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
    await sweep(cloud);
    expect(await listSegments(lesson.id)).toHaveLength(2);
    expect(messages()).toEqual([KEPT_VIDEO_LOG.failed]);
  });
});

describe('a lesson whose runs could not be joined', () => {
  it('is ended without video, and the sweep then sends nothing and keeps every run', async () => {
    const cloud = fakeCloud();
    const lesson = await storeLessonOfTwoRuns({ status: 'recording', serverSubmissionStatus: undefined });
    const before = await listSegments(lesson.id);
    await submitBrowserLesson(endDeps(cloud), {
      localSessionId: lesson.id,
      courseId: 'course-1',
      recordVideo: true,
      skipVideo: false,
      checkpoint: emptyCheckpoint('2025-03-01T08:00:00Z'),
      endedAt: '2025-03-01T09:00:00Z',
      summaryReport: { course_id: 'course-1' } as SummaryReport,
    });
    expect(cloud.submits).toEqual([{ skipVideo: true }]);
    expect((await getLocalSession(lesson.id))?.status).toBe('closed');
    logs.length = 0;

    // The next page load, online, a day later.
    now = SUBMITTED_AT + DAY;
    await sweep(cloud);
    expect(mediaCalls(cloud)).toBe(0);
    expect(cloud.uploaded).toEqual([]);
    const after = await listSegments(lesson.id);
    expect(after.map((s) => [s.sequence, s.size])).toEqual(before.map((s) => [s.sequence, s.size]));
    expect(messages()).toEqual([KEPT_VIDEO_LOG.unsendable]);
  });
});

describe('a complete video whose end was pressed again', () => {
  it('keeps the segment the cloud never got until it expires, and never calls it sent', async () => {
    const cloud = fakeCloud();
    const lesson = await storeLesson({ status: 'recording', serverSubmissionStatus: undefined });
    const end = () =>
      submitBrowserLesson(endDeps(cloud), {
        localSessionId: lesson.id,
        courseId: 'course-1',
        recordVideo: true,
        skipVideo: false,
        checkpoint: emptyCheckpoint('2025-03-01T08:00:00Z'),
        endedAt: '2025-03-01T09:00:00Z',
        summaryReport: { course_id: 'course-1' } as SummaryReport,
      });
    // The video is complete in the cloud, but the record's answer is lost.
    cloud.failNextSubmit();
    await expect(end()).rejects.toThrow('Failed to fetch');
    // A segment stored after the media session was complete, which no part of it holds.
    await putSegment(
      buildSegmentRecord({
        sessionId: lesson.id,
        sequence: 2,
        mimeType: 'video/webm',
        durationMs: 30_000,
        blob: new Blob([new Uint8Array(7)]),
        now: SUBMITTED_AT,
      }),
    );
    await end();
    expect(await storedSequences(lesson.id)).toEqual([2]);
    logs.length = 0;

    now = SUBMITTED_AT + DAY;
    await sweep(cloud);
    expect(await storedSequences(lesson.id)).toEqual([2]);
    expect(messages()).toEqual([KEPT_VIDEO_LOG.notHeld]);
    expect(cloud.uploaded).toEqual([0, 1]);

    // 7 days after that pass found it kept.
    logs.length = 0;
    now = SUBMITTED_AT + DAY + KEPT_VIDEO_MAX_AGE_MS;
    await sweep(cloud);
    expect(await storedSequences(lesson.id)).toEqual([]);
    expect(logs.map((l) => [l.message, l.detail])).toEqual([
      [KEPT_VIDEO_LOG.notHeld, { session: lesson.id, segments: [2] }],
      [KEPT_VIDEO_LOG.expired, { session: lesson.id, segments: [2] }],
    ]);
  });

  it('deletes as sent only the parts the cloud holds, whatever the local marks say', async () => {
    const cloud = fakeCloud();
    const lesson = await storeLesson({}, [0, 1, 2]);
    const mediaId = `ms-${lesson.id}:video`;
    // Completed with parts 0 and 1 and filed into the record (the end's answer lost); segment 1 was never marked
    // here.
    cloud.records.set('rec-1', cloud.assetOf(mediaId));
    cloud.sessions.set(mediaId, {
      key: `${lesson.id}:video`,
      recordId: 'rec-1',
      parts: new Map([
        [0, { id: 'p0', sequence: 0, status: 'committed', sha256: 'a' }],
        [1, { id: 'p1', sequence: 1, status: 'committed', sha256: 'b' }],
      ]),
      completed: true,
    });
    await putLocalSession({ ...lesson, mediaUpload: givenUp(lesson.id, mediaId) });
    await sweep(cloud);
    expect(await storedSequences(lesson.id)).toEqual([2]);
    expect(mediaCalls(cloud)).toBe(0);
    expect(logs.map((l) => [l.message, l.detail])).toEqual([
      [KEPT_VIDEO_LOG.held, { session: lesson.id, segments: [0, 1] }],
      [KEPT_VIDEO_LOG.notHeld, { session: lesson.id, segments: [2] }],
    ]);
    expect((await getLocalSession(lesson.id))?.mediaUpload?.status).toBe('completed');
  });
});

describe('a completed video whose record went in without it', () => {
  type Case = 'refused' | 'answerLost';
  /** Ends the lesson: its media session is completed, but its record goes in without video. */
  async function endWithoutVideo(cloud: Cloud, how: Case) {
    cloud.records.clear();
    if (how === 'refused') cloud.refuseNextSubmitWithVideo();
    else cloud.loseNextCompletionAnswer();
    const lesson = await storeLesson({ status: 'recording', serverSubmissionStatus: undefined });
    await submitBrowserLesson(endDeps(cloud), {
      localSessionId: lesson.id,
      courseId: 'course-1',
      recordVideo: true,
      skipVideo: false,
      checkpoint: emptyCheckpoint('2025-03-01T08:00:00Z'),
      endedAt: '2025-03-01T09:00:00Z',
      summaryReport: { course_id: 'course-1' } as SummaryReport,
    });
    expect(cloud.records.get('rec-1')).toBeNull();
    expect([...cloud.sessions.values()].map((m) => m.completed)).toEqual([true]);
    expect(await storedSequences(lesson.id)).toEqual([0, 1]);
    logs.length = 0;
    return lesson;
  }

  it.each<[string, Case, (cloud: Cloud) => void, number[], string[]]>([
    [
      'refused at submission, then filed by its completion again: deleted after',
      'refused',
      () => {},
      [],
      [KEPT_VIDEO_LOG.held],
    ],
    [
      'its completion answer lost, then filed by its completion again: deleted after',
      'answerLost',
      () => {},
      [],
      [KEPT_VIDEO_LOG.held],
    ],
    [
      'never filed (its session names another record): kept',
      'refused',
      (c) => c.neverFile(),
      [0, 1],
      [KEPT_VIDEO_LOG.notInRecord],
    ],
    [
      "the cloud's records cannot tell: kept",
      'answerLost',
      (c) => c.records.delete('rec-1'),
      [0, 1],
      [KEPT_VIDEO_LOG.failed],
    ],
  ])('%s', async (_name, how, then, left, expected) => {
    const cloud = fakeCloud();
    const lesson = await endWithoutVideo(cloud, how);
    then(cloud);
    now = SUBMITTED_AT + DAY;
    await sweep(cloud);
    expect(await storedSequences(lesson.id)).toEqual(left);
    expect(messages()).toEqual(expected);
    // Whatever was deleted is in the record.
    if (left.length === 0) expect(cloud.records.get('rec-1')).toBe(cloud.assetOf(`ms-${lesson.id}:video`));
    expect(cloud.uploaded).toEqual([0, 1]);
  });
});

describe('a lesson whose pupil chose "本节不录像"', () => {
  it.each([
    ['online', true],
    ['offline', false],
  ])('has its surviving segments deleted, never sent (%s)', async (_name, isOnline) => {
    const cloud = fakeCloud();
    online = isOnline;
    const lesson = await storeLesson({ recordingDisabledForLesson: true });
    await sweep(cloud);
    expect(await listSegments(lesson.id)).toEqual([]);
    expect(mediaCalls(cloud)).toBe(0);
    expect(messages()).toEqual([KEPT_VIDEO_LOG.declined]);
  });
});

describe('lessons the sweep leaves alone', () => {
  it.each<[string, Partial<LocalLessonSession>, boolean]>([
    ['the lesson open in this page', {}, true],
    ['a lesson whose end is still to be retried', { status: 'paused', serverSubmissionStatus: 'failed' }, false],
    ['a lesson still running', { status: 'recording', serverSubmissionStatus: undefined }, false],
    ["another pupil's lesson", { studentId: 'stu-2' }, false],
    ['a lesson that names no pupil', { studentId: undefined }, false],
  ])('%s', async (_name, fields, isOpenHere) => {
    const cloud = fakeCloud();
    const lesson = await storeLesson(fields);
    // Long past the 7 days too: still not touched.
    now = SUBMITTED_AT + 30 * KEPT_VIDEO_MAX_AGE_MS;
    await sweep(cloud, isOpenHere ? lesson.id : 'local-other');
    expect(await listSegments(lesson.id)).toHaveLength(2);
    expect(cloud.api.createMediaSession).not.toHaveBeenCalled();
    expect(cloud.api.registerMediaPart).not.toHaveBeenCalled();
  });

  it('every lesson while no pupil is signed in', async () => {
    const cloud = fakeCloud();
    const lesson = await storeLesson({});
    await sweep(cloud, null, '');
    expect(await listSegments(lesson.id)).toHaveLength(2);
    expect(mediaCalls(cloud)).toBe(0);
  });
});

describe('a lesson left without "结束"', () => {
  // Recording in its class of 45 minutes at T0; the tab was closed in class. Its draft is in the cloud.
  const unended: Partial<LocalLessonSession> = {
    status: 'recording',
    serverSubmissionStatus: undefined,
    serverSubmittedAt: undefined,
    courseSnapshot: courseAt(0),
  };

  it('once its class is over has its video noted, then deleted 7 days on, unsent; the lesson itself stays', async () => {
    const cloud = fakeCloud();
    const lesson = await storeLesson(unended);
    const found = T0 + 45 * 60_000;
    now = found;
    await sweep(cloud);
    expect(await storedSequences(lesson.id)).toEqual([0, 1]);
    expect((await getLocalSession(lesson.id))?.keptVideoSince).toBe(new Date(found).toISOString());
    now = found + KEPT_VIDEO_MAX_AGE_MS - 1;
    await sweep(cloud);
    expect(await storedSequences(lesson.id)).toEqual([0, 1]);
    now = found + KEPT_VIDEO_MAX_AGE_MS;
    await sweep(cloud);
    expect(await storedSequences(lesson.id)).toEqual([]);
    expect(logs).toEqual([{ message: KEPT_VIDEO_LOG.expired, detail: { session: lesson.id, segments: [0, 1] } }]);
    expect(mediaCalls(cloud)).toBe(0);
    expect(await getLocalSession(lesson.id)).toMatchObject({ status: 'recording', checkpoint: lesson.checkpoint });
  });

  it('with video switched off is aged like any other, not deleted at once', async () => {
    const cloud = fakeCloud();
    const lesson = await storeLesson({ ...unended, recordingDisabledForLesson: true });
    now = T0 + DAY;
    await sweep(cloud);
    expect(await storedSequences(lesson.id)).toEqual([0, 1]);
    expect((await getLocalSession(lesson.id))?.keptVideoSince).toBe(new Date(now).toISOString());
    expect(logs).toEqual([]);
  });

  it.each<[string, Partial<LocalLessonSession>, { now: number; online?: false; clockUnknown?: true }]>([
    ['still in its class window', {}, { now: T0 + 44 * 60_000 }],
    ['with no copy of its course to tell its class by', { courseSnapshot: undefined }, { now: T0 + 60 * DAY }],
    ['offline', {}, { now: T0 + 60 * DAY, online: false }],
    ["before the cloud's time is known", {}, { now: T0 + 60 * DAY, clockUnknown: true }],
  ])('is neither noted nor deleted %s, however long ago it was noted', async (_name, fields, c) => {
    const cloud = fakeCloud();
    const since = new Date(T0 - 30 * DAY).toISOString();
    const lesson = await storeLesson({ ...unended, keptVideoSince: since, ...fields });
    now = c.now;
    online = c.online !== false;
    clockKnown = c.clockUnknown !== true;
    await sweep(cloud);
    expect(await storedSequences(lesson.id)).toEqual([0, 1]);
    expect((await getLocalSession(lesson.id))?.keptVideoSince).toBe(since);
    expect(logs).toEqual([]);
  });
});

describe('a sign-out during a pass', () => {
  // Both lessons were found kept more than 7 days ago: a failed last try would delete them.
  const NOTED = new Date(SUBMITTED_AT).toISOString();
  it.each<[string, (cloud: Cloud) => void]>([
    [
      'ends the pass at the next step: nothing more is sent, nothing deleted',
      (cloud) =>
        cloud.afterEachUpload(() => {
          signedIn = false;
        }),
    ],
    [
      'makes a try refused for want of a sign-in no last try: nothing deleted',
      (cloud) => cloud.refuseUploadsUnsignedIn(),
    ],
  ])('%s', async (_name, signOut) => {
    const cloud = fakeCloud();
    const first = await storeLesson({ keptVideoSince: NOTED });
    const second = await storeLesson({ keptVideoSince: NOTED });
    signOut(cloud);
    now = SUBMITTED_AT + 2 * KEPT_VIDEO_MAX_AGE_MS;
    await sweep(cloud);
    expect(cloud.uploaded.length).toBeLessThanOrEqual(1);
    expect(cloud.api.completeMediaSession).not.toHaveBeenCalled();
    expect(await storedSequences(first.id)).toEqual([0, 1]);
    expect(await storedSequences(second.id)).toEqual([0, 1]);
    expect(messages()).toEqual([KEPT_VIDEO_LOG.signedOut]);
  });
});

describe("the 7 days, on the cloud's clock", () => {
  // The cloud's time when an earlier pass found the video kept.
  const NOTED = SUBMITTED_AT + DAY;
  const iso = (t: number) => new Date(t).toISOString();
  type Row = [
    string,
    { since: number | null; now: number; online: boolean; runs?: 'apart'; failing?: boolean; clockUnknown?: true },
    number,
    string[],
    /** `keptVideoSince` after the pass: the time noted then, or this one. */
    number | null,
  ];
  it.each<Row>([
    [
      'offline, noted 30 days ago: kept for a last try',
      { since: NOTED, now: NOTED + 30 * DAY, online: false },
      2,
      [],
      NOTED,
    ],
    [
      'online, noted 8 days ago: sent first',
      { since: NOTED, now: NOTED + 8 * DAY, online: true },
      0,
      [KEPT_VIDEO_LOG.sent],
      NOTED,
    ],
    [
      'online, noted 7 days ago, the last try failing: deleted',
      { since: NOTED, now: NOTED + KEPT_VIDEO_MAX_AGE_MS, online: true, failing: true },
      0,
      [KEPT_VIDEO_LOG.failed, KEPT_VIDEO_LOG.expired],
      NOTED,
    ],
    [
      'online, noted a moment short of 7 days ago, runs kept apart: kept',
      { since: NOTED, now: NOTED + KEPT_VIDEO_MAX_AGE_MS - 1, online: true, runs: 'apart' },
      2,
      [KEPT_VIDEO_LOG.unsendable],
      NOTED,
    ],
    [
      'online, noted 7 days ago, runs kept apart: deleted',
      { since: NOTED, now: NOTED + KEPT_VIDEO_MAX_AGE_MS, online: true, runs: 'apart' },
      0,
      [KEPT_VIDEO_LOG.unsendable, KEPT_VIDEO_LOG.expired],
      NOTED,
    ],
    [
      "noted 30 days ago, the cloud's time not known in this page run: kept",
      { since: NOTED, now: NOTED + 30 * DAY, online: true, runs: 'apart', clockUnknown: true },
      2,
      [KEPT_VIDEO_LOG.unsendable],
      NOTED,
    ],
    [
      'first found kept, its record stamped 30 days back by a clock that was behind, the last try failing: kept',
      { since: null, now: SUBMITTED_AT + 30 * DAY, online: true, failing: true },
      2,
      [KEPT_VIDEO_LOG.failed],
      SUBMITTED_AT + 30 * DAY,
    ],
    [
      "noted ahead of the cloud's clock: noted afresh, kept",
      { since: NOTED + 365 * DAY, now: NOTED, online: true, runs: 'apart' },
      2,
      [KEPT_VIDEO_LOG.unsendable],
      NOTED,
    ],
    [
      'first found kept while the cloud has not told its time: not noted, kept',
      { since: null, now: SUBMITTED_AT + 30 * DAY, online: true, runs: 'apart', clockUnknown: true },
      2,
      [KEPT_VIDEO_LOG.unsendable],
      null,
    ],
  ])('%s', async (_name, c, left, expected, noted) => {
    const cloud = fakeCloud();
    if (c.failing) cloud.failUploads();
    online = c.online;
    clockKnown = c.clockUnknown !== true;
    const fields = c.since === null ? {} : { keptVideoSince: iso(c.since) };
    const lesson = c.runs === 'apart' ? await storeLessonOfTwoRuns(fields) : await storeLesson(fields);
    now = c.now;
    await sweep(cloud);
    expect(await listSegments(lesson.id)).toHaveLength(left);
    expect(messages()).toEqual(expected);
    expect((await getLocalSession(lesson.id))?.keptVideoSince).toBe(noted === null ? undefined : iso(noted));
    if (!c.online || c.runs === 'apart') expect(mediaCalls(cloud)).toBe(0);
  });

  it('a record stamped a year ahead by a clock that was ahead still goes 7 days after it was found kept', async () => {
    const cloud = fakeCloud();
    const lesson = await storeLessonOfTwoRuns({ serverSubmittedAt: iso(SUBMITTED_AT + 365 * DAY) });
    now = NOTED;
    await sweep(cloud);
    expect(await listSegments(lesson.id)).toHaveLength(2);
    now = NOTED + KEPT_VIDEO_MAX_AGE_MS;
    await sweep(cloud);
    expect(await listSegments(lesson.id)).toEqual([]);
    expect(messages()).toEqual([KEPT_VIDEO_LOG.unsendable, KEPT_VIDEO_LOG.unsendable, KEPT_VIDEO_LOG.expired]);
  });
});

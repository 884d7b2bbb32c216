// @vitest-environment node
// The browser submission against the real lesson database (fake-indexeddb) and a small cloud of its own:
// the order of the media calls, resumption with the stored media session, the video given up for media
// problems (its segments kept), and the draft's own answers at submission.
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  deleteSegments,
  deleteSegmentsById,
  getLocalSession,
  listSegments,
  putLocalSession,
  putSegment,
  updateSegment,
} from '../db/operations';
import { buildSegmentRecord } from '../db/segments';
import { emptyCheckpoint, newLocalSession } from '../db/sessions';
import type { LocalLessonSession, MediaUploadState } from '../db/records';
import type { SummaryReport } from '../report/summary-report';
import type { MediaPart } from './api';
import {
  isMediaFailure,
  PART_ATTEMPTS,
  PART_RETRY_WAITS_MS,
  sentSegments,
  SUBMISSION_TEXT,
  submitBrowserLesson,
  videoInRecord,
  type SubmissionDeps,
} from './submission';

const globals = globalThis as { indexedDB?: IDBFactory };

/** A cloud that holds drafts, one media session per key and its parts; each fault is a count of calls it hits. */
function fakeCloud() {
  const cloud = {
    revision: 1,
    submitted: false,
    sessions: new Map<string, { id: string; parts: Map<number, MediaPart>; completed: boolean }>(),
    received: new Map<number, number>(),
    submits: [] as { revision: number; skipVideo: boolean }[],
    faults: {
      upload: new Map<number, number>(),
      submitConflict: 0,
      submitMedia: 0,
      submitOffline: 0,
      submitDropAnswer: 0,
      // The record is taken but never names the video (a record that went in without it, a refused filing).
      neverFiled: false,
      recordsUnreadable: false,
    },
    // The video asset the record names, as the cloud's list of records tells it.
    recordVideo: null as string | null,
    created: 0,
  };
  const take = (count: number) => count > 0;
  const deps: Omit<SubmissionDeps, 'now' | 'sleep' | 'log'> = {
    getLocalSession,
    putLocalSession,
    listSegments,
    updateSegment,
    deleteSegments,
    deleteSegmentsById,
    syncClassroomDraft: vi.fn(async () => ({
      recordId: 'rec-1',
      revision: ++cloud.revision,
      submitted: cloud.submitted,
    })),
    createMediaSession: vi.fn(async (input) => {
      cloud.created += 1;
      const id = `ms-${input.idempotencyKey}`;
      if (!cloud.sessions.has(id)) cloud.sessions.set(id, { id, parts: new Map(), completed: false });
      return { session: { id, status: 'uploading', parts: [] }, asset: { id: 'asset-1' } };
    }),
    getMediaSession: vi.fn(async (id: string) => {
      const s = cloud.sessions.get(id);
      if (!s) throw new Error('媒体会话不存在');
      return { id, status: s.completed ? 'completed' : 'uploading', parts: [...s.parts.values()] };
    }),
    registerMediaPart: vi.fn(async (id: string, sequence: number) => {
      const part = cloud.sessions.get(id)?.parts.get(sequence);
      return {
        part: part ?? { id: `p${sequence}`, sequence, status: 'pending', sha256: '' },
        credential: { upload_url: `/upload/${sequence}` },
      };
    }),
    uploadPartBlob: vi.fn(async (credential: { upload_url: string }) => {
      const sequence = Number(credential.upload_url.split('/').pop());
      const left = cloud.faults.upload.get(sequence) ?? 0;
      if (left !== 0) {
        cloud.faults.upload.set(sequence, left - 1);
        throw new Error('媒体分段上传失败（500）');
      }
      cloud.received.set(sequence, (cloud.received.get(sequence) ?? 0) + 1);
    }),
    sha256Hex: vi.fn(async (blob: Blob) => `sha-of-${blob.size}`),
    completeMediaPart: vi.fn(async (id: string, sequence: number, _size: number, sha256: string) => {
      const part = { id: `p${sequence}`, sequence, status: 'committed', sha256 };
      cloud.sessions.get(id)?.parts.set(sequence, part);
      return part;
    }),
    completeMediaSession: vi.fn(async (id: string) => {
      const s = cloud.sessions.get(id);
      if (!s) throw new Error('媒体会话不存在');
      s.completed = true;
      return { id, status: 'completed', parts: [] };
    }),
    submitBrowserRecord: vi.fn(async (input) => {
      if (take(cloud.faults.submitOffline)) {
        cloud.faults.submitOffline -= 1;
        throw new TypeError('Failed to fetch');
      }
      if (!cloud.submitted && take(cloud.faults.submitConflict)) {
        cloud.faults.submitConflict -= 1;
        throw new Error('课堂草稿版本已更新');
      }
      if (!input.skipVideo && take(cloud.faults.submitMedia)) {
        cloud.faults.submitMedia -= 1;
        throw new Error('录像媒体尚未完成确认');
      }
      cloud.submits.push({ revision: input.revision, skipVideo: input.skipVideo === true });
      cloud.submitted = true;
      const completed = [...cloud.sessions.values()].some((s) => s.completed);
      if (!input.skipVideo && completed && !cloud.faults.neverFiled) cloud.recordVideo = 'asset-1';
      if (take(cloud.faults.submitDropAnswer)) {
        cloud.faults.submitDropAnswer -= 1;
        throw new TypeError('Failed to fetch');
      }
      return { recordId: input.recordId, submissionStatus: 'submitted' };
    }),
    recordVideoOf: vi.fn(async () => {
      if (cloud.faults.recordsUnreadable) throw new TypeError('Failed to fetch');
      return cloud.recordVideo;
    }),
  };
  return { cloud, deps };
}

const sleeps: number[] = [];
let session: LocalLessonSession;

beforeEach(async () => {
  globals.indexedDB = new IDBFactory();
  sleeps.length = 0;
  session = newLocalSession({ courseId: 'course-1', now: Date.parse('2025-03-01T08:00:00Z') });
  await putLocalSession(session);
});

async function storeSegments(types: string[]) {
  for (const [sequence, mimeType] of types.entries()) {
    const blob = new Blob([new Uint8Array(100 + sequence)], { type: mimeType });
    await putSegment(buildSegmentRecord({ sessionId: session.id, sequence, mimeType, durationMs: 30_000, blob }));
  }
}

function run(
  deps: Omit<SubmissionDeps, 'now' | 'sleep' | 'log'>,
  overrides: { recordVideo?: boolean; page?: LocalLessonSession; onLocalWrite?: (failure: unknown) => void } = {},
) {
  const progress: string[] = [];
  const promise = submitBrowserLesson(
    {
      ...deps,
      now: () => Date.parse('2025-03-01T09:00:00Z'),
      sleep: async (ms) => {
        sleeps.push(ms);
      },
      log: () => undefined,
    },
    {
      localSessionId: session.id,
      courseId: 'course-1',
      recordVideo: overrides.recordVideo ?? true,
      skipVideo: !(overrides.recordVideo ?? true),
      checkpoint: emptyCheckpoint('2025-03-01T08:00:00Z'),
      endedAt: '2025-03-01T09:00:00Z',
      summaryReport: { course_id: 'course-1' } as SummaryReport,
      session: overrides.page,
      onLocalWrite: overrides.onLocalWrite,
      onProgress: (p) => progress.push(p.message),
    },
  );
  return { promise, progress };
}

describe('submitBrowserLesson', () => {
  it('uploads every segment as a checked part, completes the media, submits and clears the segments', async () => {
    const { cloud, deps } = fakeCloud();
    await storeSegments(['video/webm;codecs=vp8,opus', 'video/webm']);
    const { promise, progress } = run(deps);
    const done = await promise;
    expect(progress).toEqual([
      '正在同步课堂草稿…',
      '正在创建媒体上传队列，共 2 段…',
      '正在上传第 1/2 段…',
      '正在上传第 2/2 段…',
      '正在确认全部录像分段…',
      '媒体已确认，正在提交课堂记录…',
      '课堂记录和媒体已提交',
    ]);
    expect(deps.completeMediaPart).toHaveBeenCalledWith('ms-' + session.id + ':video', 1, 101, 'sha-of-101');
    expect(cloud.submits).toEqual([{ revision: 2, skipVideo: false }]);
    expect(done).toMatchObject({ status: 'closed', serverSubmissionStatus: 'submitted' });
    expect(done.mediaUpload).toMatchObject({ status: 'completed', serverSessionId: `ms-${session.id}:video` });
    expect(await listSegments(session.id)).toEqual([]);
  });

  it('tries a failing part again after a pause, and carries it when it then goes up', async () => {
    const { cloud, deps } = fakeCloud();
    await storeSegments(['video/webm', 'video/webm']);
    cloud.faults.upload.set(1, 2);
    const { promise, progress } = run(deps);
    await promise;
    expect(sleeps).toEqual([2000, 4000]);
    expect(progress).toContain('第 2/2 段上传失败，2 秒后第 1 次重试…');
    expect(progress).toContain('第 2/2 段上传失败，4 秒后第 2 次重试…');
    expect(cloud.received.get(1)).toBe(1);
    expect(cloud.submits).toEqual([{ revision: 2, skipVideo: false }]);
  });

  it('rides out about 30 s of failures with growing waits before it gives up', () => {
    expect(PART_RETRY_WAITS_MS).toEqual([2000, 4000, 8000, 16_000]);
    const total = PART_RETRY_WAITS_MS.reduce((a, b) => a + b, 0);
    expect(total).toBe(30_000);
    expect(PART_ATTEMPTS).toBe(5);
  });

  it('gives the video up after every attempt failed, submits without it and keeps the segments', async () => {
    const { cloud, deps } = fakeCloud();
    await storeSegments(['video/webm', 'video/webm']);
    cloud.faults.upload.set(1, -1);
    const { promise, progress } = run(deps);
    const done = await promise;
    expect(deps.uploadPartBlob).toHaveBeenCalledTimes(1 + PART_ATTEMPTS);
    expect(sleeps).toEqual([...PART_RETRY_WAITS_MS]);
    expect(progress).toContain('录像上传失败，先提交课堂记录（本节暂无录像）…');
    // The video did not go: the closing text does not say it did.
    expect(progress.at(-1)).toBe('课堂记录已提交；录像没有上传，保留在本机，下次打开课堂时补传');
    expect(cloud.submits).toEqual([{ revision: 2, skipVideo: true }]);
    expect(done.mediaUpload).toMatchObject({ status: 'failed', error: '媒体分段上传失败（500）' });
    const kept = await listSegments(session.id);
    expect(kept.map((s) => [s.sequence, s.uploadStatus, s.uploadAttempts])).toEqual([
      [0, 'committed', 1],
      [1, 'failed', PART_ATTEMPTS],
    ]);
  });

  it('after a failed end, a second one reuses the media session and only confirms the committed part', async () => {
    const { cloud, deps } = fakeCloud();
    await storeSegments(['video/webm', 'video/webm']);
    cloud.faults.upload.set(1, PART_ATTEMPTS);
    cloud.faults.submitOffline = 1;
    const first = run(deps);
    await expect(first.promise).rejects.toThrow('Failed to fetch');
    expect(first.progress.at(-1)).toBe('提交未完成：Failed to fetch');
    const failed = await getLocalSession(session.id);
    expect(failed).toMatchObject({ status: 'paused', serverSubmissionStatus: 'failed' });
    expect(failed?.mediaUpload?.status).toBe('failed');

    const second = run(deps);
    await second.promise;
    expect(cloud.created).toBe(1);
    expect(second.progress).toContain('已确认第 1/2 段');
    expect(second.progress).not.toContain('正在创建媒体上传队列，共 2 段…');
    expect(cloud.received.get(0)).toBe(1);
    expect(cloud.received.get(1)).toBe(1);
    expect(cloud.submits).toEqual([{ revision: 3, skipVideo: false }]);
  });

  it.each([
    [
      'segments of two types',
      ['video/webm', 'video/mp4'],
      (c: ReturnType<typeof fakeCloud>['cloud']) => c,
      '录像准备失败，先提交课堂记录（本节暂无录像）…',
    ],
    [
      'a media refusal at submission',
      ['video/webm'],
      (c: ReturnType<typeof fakeCloud>['cloud']) => ((c.faults.submitMedia = 1), c),
      '录像确认异常，先提交课堂记录（本节暂无录像）…',
    ],
    [
      'a second recorder run that could not be joined on',
      ['video/webm', 'video/webm', 'video/webm'],
      (c: ReturnType<typeof fakeCloud>['cloud']) => c,
      '录像准备失败，先提交课堂记录（本节暂无录像）…',
      2,
    ],
  ])('%s: the record goes without video', async (_name, types, arrange, message, separateRun?: number) => {
    const { cloud, deps } = fakeCloud();
    arrange(cloud);
    await storeSegments(types);
    if (separateRun !== undefined) await updateSegment(`${session.id}-${separateRun}`, { separateRun: true });
    const { promise, progress } = run(deps);
    await promise;
    expect(progress).toContain(message);
    expect(cloud.submits.at(-1)).toEqual({ revision: 2, skipVideo: true });
    expect(await listSegments(session.id)).toHaveLength(types.length);
  });

  it('a version conflict synchronises the draft again and submits at the new revision', async () => {
    const { cloud, deps } = fakeCloud();
    cloud.faults.submitConflict = 1;
    const { promise, progress } = run(deps, { recordVideo: false });
    await promise;
    expect(progress.at(-1)).toBe('课堂记录已提交');
    expect(deps.syncClassroomDraft).toHaveBeenCalledTimes(2);
    expect(cloud.submits).toEqual([{ revision: 3, skipVideo: true }]);
  });

  it('a draft the cloud holds as submitted is submitted once more and completes as recorded', async () => {
    const { cloud, deps } = fakeCloud();
    cloud.submitted = true;
    // The pupil switched video off for this lesson.
    session = { ...session, recordingDisabledForLesson: true };
    await putLocalSession(session);
    await storeSegments(['video/webm']);
    const { promise, progress } = run(deps, { recordVideo: false });
    const done = await promise;
    expect(progress.slice(-2)).toEqual(['正在补写课堂记录…', '课堂记录已提交']);
    expect(deps.createMediaSession).not.toHaveBeenCalled();
    expect(done.status).toBe('closed');
    // The pupil switched video off: the lesson's segments go.
    expect(await listSegments(session.id)).toEqual([]);
  });

  it('a record taken without its video whose answer was lost: the next end sends only the missing parts into its media session', async () => {
    const { cloud, deps } = fakeCloud();
    await storeSegments(['video/webm', 'video/webm']);
    cloud.faults.upload.set(1, PART_ATTEMPTS);
    cloud.faults.submitDropAnswer = 1;
    await expect(run(deps).promise).rejects.toThrow('Failed to fetch');
    expect(cloud.submits).toEqual([{ revision: 2, skipVideo: true }]);
    expect(await getLocalSession(session.id)).toMatchObject({ status: 'paused', serverSubmissionStatus: 'failed' });

    const { promise, progress } = run(deps);
    const done = await promise;
    // No new record: the one taken is named once more; the video goes into the media session of the same key.
    expect(progress).toContain('正在补写课堂记录…');
    expect(cloud.created).toBe(1);
    expect(cloud.received.get(0)).toBe(1);
    expect(cloud.received.get(1)).toBe(1);
    expect(cloud.sessions.get(`ms-${session.id}:video`)?.completed).toBe(true);
    expect(progress.at(-1)).toBe('课堂记录和媒体已提交');
    expect(done).toMatchObject({ status: 'closed', serverSubmissionStatus: 'submitted' });
    expect(done.mediaUpload?.status).toBe('completed');
    expect(await listSegments(session.id)).toEqual([]);
  });

  it('a complete video resubmitted deletes only the segments the cloud holds, never one recorded later', async () => {
    const { cloud, deps } = fakeCloud();
    await storeSegments(['video/webm', 'video/webm']);
    cloud.faults.submitOffline = 1;
    await expect(run(deps).promise).rejects.toThrow('Failed to fetch');
    expect((await getLocalSession(session.id))?.mediaUpload?.status).toBe('completed');
    // A segment stored after the media session was complete, which no part of it holds.
    await putSegment(
      buildSegmentRecord({
        sessionId: session.id,
        sequence: 2,
        mimeType: 'video/webm',
        durationMs: 30_000,
        blob: new Blob([new Uint8Array(7)]),
      }),
    );
    const done = await run(deps).promise;
    expect(done).toMatchObject({ status: 'closed', serverSubmissionStatus: 'submitted' });
    expect((await listSegments(session.id)).map((s) => [s.sequence, s.uploadStatus])).toEqual([[2, 'pending']]);
  });

  it.each([
    ['the record already in never names the video', 'neverFiled'],
    ["the cloud's list of records cannot be read", 'recordsUnreadable'],
  ] as const)('a video the record is not seen to hold stays for the kept-video pass: %s', async (_label, fault) => {
    const { cloud, deps } = fakeCloud();
    // An earlier end's record went in without its video, and its answer was lost.
    cloud.submitted = true;
    cloud.faults[fault] = true;
    await storeSegments(['video/webm', 'video/webm']);
    const { promise, progress } = run(deps);
    const done = await promise;
    expect(cloud.sessions.get(`ms-${session.id}:video`)?.completed).toBe(true);
    expect(done).toMatchObject({ status: 'closed', serverSubmissionStatus: 'submitted' });
    expect(progress.at(-1)).toBe(SUBMISSION_TEXT.doneVideoUnconfirmed);
    expect(await listSegments(session.id)).toHaveLength(2);
  });

  it('fails with its text when the local session is gone', async () => {
    const { deps } = fakeCloud();
    session = { ...session, id: 'local-missing' };
    await expect(run(deps).promise).rejects.toThrow('本地课堂草稿不存在，无法继续提交。');
  });
});

describe('a full disk at the end', () => {
  /**
   * The browser's storage for the site used up: every write that adds bytes fails as Chromium fails it, and a
   * deletion goes through and (with `freedByDelete`) frees the space.
   */
  function fullDisk(deps: Omit<SubmissionDeps, 'now' | 'sleep' | 'log'>, freedByDelete: boolean) {
    const disk = { full: true, deletions: 0 };
    const refuse = () => Promise.reject(new DOMException('', 'QuotaExceededError'));
    const freeing =
      <A extends unknown[]>(op: (...args: A) => Promise<void>) =>
      async (...args: A) => {
        await op(...args);
        disk.deletions += 1;
        if (freedByDelete) disk.full = false;
      };
    return {
      disk,
      deps: {
        ...deps,
        putLocalSession: (s: LocalLessonSession) => (disk.full ? refuse() : putLocalSession(s)),
        updateSegment: (id: string, fields: Parameters<typeof updateSegment>[1]) =>
          disk.full ? refuse() : updateSegment(id, fields),
        deleteSegments: freeing(deleteSegments),
        deleteSegmentsById: freeing(deleteSegmentsById),
        keepClosingForLater: vi.fn(),
      },
    };
  }

  /** The lesson as the page holds it: ahead of the stored one by a draft revision the disk could not take. */
  const pageCopy = () => ({
    ...session,
    serverRecordId: 'rec-1',
    serverRevision: 7,
    checkpoint: { ...emptyCheckpoint('2025-03-01T08:00:00Z'), elapsedMs: 1234 },
    updatedAt: '2025-03-01T08:59:00.000Z',
  });

  it('goes on from the page: the video and the record go, and the space the video took is freed for the closing', async () => {
    const { cloud, deps: cloudDeps } = fakeCloud();
    await storeSegments(['video/webm', 'video/webm']);
    const { disk, deps } = fullDisk(cloudDeps, true);
    const writes: unknown[] = [];
    const { promise, progress } = run(deps, { page: pageCopy(), onLocalWrite: (f) => writes.push(f) });
    const done = await promise;
    // The draft went on from the page's record and revision, not from the older stored lesson.
    expect(vi.mocked(deps.syncClassroomDraft).mock.calls[0][0]).toMatchObject({ recordId: 'rec-1', revision: 7 });
    expect(cloud.received.get(0)).toBe(1);
    expect(cloud.received.get(1)).toBe(1);
    expect(cloud.submits).toEqual([{ revision: 2, skipVideo: false }]);
    expect(progress.at(-1)).toBe('课堂记录和媒体已提交');
    expect(done).toMatchObject({ status: 'closed', serverSubmissionStatus: 'submitted' });
    // The segments the cloud holds went although their marks could not be stored, and then the closing was.
    expect(disk.deletions).toBe(1);
    expect(await listSegments(session.id)).toEqual([]);
    expect(await getLocalSession(session.id)).toMatchObject({ status: 'closed', serverSubmissionStatus: 'submitted' });
    expect(writes.at(-1)).toBeNull();
    expect(deps.keepClosingForLater).not.toHaveBeenCalled();
  });

  it('a disk still full after the deletion: the lesson is closed in the page and kept for a later write', async () => {
    const { cloud, deps: cloudDeps } = fakeCloud();
    const { deps } = fullDisk(cloudDeps, false);
    const writes: unknown[] = [];
    const { promise } = run(deps, { recordVideo: false, page: pageCopy(), onLocalWrite: (f) => writes.push(f) });
    const done = await promise;
    expect(cloud.submits).toHaveLength(1);
    expect(done).toMatchObject({ status: 'closed', serverSubmissionStatus: 'submitted' });
    expect(deps.keepClosingForLater).toHaveBeenCalledWith(done);
    expect(writes.at(-1)).toBeInstanceOf(DOMException);
    // What this computer holds is the lesson as it was stored before the disk filled.
    expect(await getLocalSession(session.id)).toMatchObject({ status: 'draft' });
  });

  it('a cloud that fails as well: the end fails with the cause, and says the lesson was not stored', async () => {
    const { cloud, deps: cloudDeps } = fakeCloud();
    cloud.faults.submitOffline = 1;
    const { deps } = fullDisk(cloudDeps, false);
    const writes: unknown[] = [];
    const { promise } = run(deps, { recordVideo: false, page: pageCopy(), onLocalWrite: (f) => writes.push(f) });
    await expect(promise).rejects.toThrow('Failed to fetch');
    expect(writes.at(-1)).toBeInstanceOf(DOMException);
  });
});

describe('segments that may be deleted once the record is in', () => {
  const seg = (sequence: number, uploadStatus?: 'committed' | 'failed') =>
    ({ id: `s-${sequence}`, sequence, ...(uploadStatus ? { uploadStatus } : {}) }) as never;
  const all = [seg(0, 'committed'), seg(1, 'failed'), seg(2)];
  const media = (status: 'uploading' | 'processing' | 'completed' | 'failed') =>
    ({ idempotencyKey: 'k', mimeType: 'video/webm', status, serverSessionId: 'm', serverAssetId: 'a' }) as const;
  it.each<[string, Partial<LocalLessonSession>, number[]]>([
    ['a finished video: its confirmed parts', { mediaUpload: media('completed') }, [0]],
    ['a video still processing: its confirmed parts', { mediaUpload: media('processing') }, [0]],
    ['a video given up: none', { mediaUpload: media('failed') }, []],
    ['a video never started: none', {}, []],
    ['the pupil switched video off: all', { recordingDisabledForLesson: true }, [0, 1, 2]],
  ])('%s', (_name, fields, expected) => {
    const s = { ...newLocalSession({ courseId: 'c', now: 0 }), ...fields };
    expect(sentSegments(s, all).map((x) => x.sequence)).toEqual(expected);
  });
  it('a part seen committed whose mark could not be stored counts as the cloud holds it', () => {
    const s = { ...newLocalSession({ courseId: 'c', now: 0 }), mediaUpload: media('completed') };
    expect(sentSegments(s, all, new Set(['s-2'])).map((x) => x.sequence)).toEqual([0, 2]);
  });
});

describe('videoInRecord', () => {
  const done: MediaUploadState = {
    idempotencyKey: 'k',
    mimeType: 'video/webm',
    status: 'completed',
    serverSessionId: 'ms-1',
    serverAssetId: 'asset-1',
  };
  it.each([
    ['the pupil switched video off', { recordingDisabledForLesson: true, mediaUpload: done }, 'rec-1', null, true],
    ['no finished video to prove', { mediaUpload: { ...done, status: 'uploading' as const } }, 'rec-1', null, true],
    ['a finished video and no record to ask', { mediaUpload: done }, undefined, 'asset-1', false],
    ['the record names another video', { mediaUpload: done }, 'rec-1', 'asset-0', false],
    ['the record names no video', { mediaUpload: done }, 'rec-1', null, false],
    ['the record names this video', { mediaUpload: done }, 'rec-1', 'asset-1', true],
  ])('%s', async (_label, fields, recordId, named, expected) => {
    const lesson = { ...session, ...fields } as LocalLessonSession;
    expect(await videoInRecord(lesson, recordId, async () => named)).toBe(expected);
  });

  it('a cloud that cannot be asked is no answer', async () => {
    const lesson = { ...session, mediaUpload: done };
    await expect(
      videoInRecord(lesson, 'rec-1', () => Promise.reject(new TypeError('Failed to fetch'))),
    ).rejects.toThrow();
  });
});

describe('isMediaFailure', () => {
  it.each([
    ['媒体分段上传失败（500）', true],
    ['Part 3 not COMMITTED', true],
    ['课堂草稿版本已更新', false],
    ['Failed to fetch', false],
  ])('%s → %s', (text, expected) => {
    expect(isMediaFailure(new Error(text))).toBe(expected);
  });
});

describe("the end's draft of a lesson another pupil may have drafted", () => {
  it.each<[string, boolean, Partial<LocalLessonSession>]>([
    ['the signed-in pupil’s own lesson', true, { studentId: 's1' }],
    // Stored without a pupil, drafted under someone else, then claimed by s1 when s1 opened the course.
    [
      'a lesson s1 claimed after another pupil drafted it',
      false,
      { studentId: 's1', serverRecordId: 'rA', serverRevision: 3 },
    ],
  ])('%s: a lost draft may be made again → %s', async (_case, remake, fields) => {
    await putLocalSession({ ...session, ...fields });
    const { deps } = fakeCloud();
    const done = await run({ ...deps, signedInPupil: () => 's1' }, { recordVideo: false }).promise;
    expect(vi.mocked(deps.syncClassroomDraft).mock.calls[0][0].remakeLostDraft).toBe(remake);
    // The draft the cloud answered under s1's sign-in is s1's from then on.
    expect(done.serverRecordStudentId).toBe('s1');
  });
});

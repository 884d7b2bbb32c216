// @vitest-environment node
// The browser end of a lesson around its submission: a recorder that never delivers its last segment does not
// hold the end (the stored segments go), a recorder that fails with nothing stored sends the record without
// video, and a course that does not record touches no segment.
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { courseAt } from '../clock/fixtures';
import type { LocalLessonSession, VideoSegment } from '../db/records';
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
import {
  SUBMISSION_TEXT,
  submitBrowserLesson,
  type SubmissionDeps,
  type SubmitBrowserLessonInput,
} from '../media/submission';
import type { SummaryReport } from '../report/summary-report';
import {
  FINISH_LOG,
  FINISH_TEXT,
  finishBrowserLesson,
  LessonNotKeptError,
  RECORDER_STOP_LIMIT_MS,
  type FinishBrowserDeps,
} from './finish-browser';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const segment = (sequence: number): VideoSegment => ({
  id: `s-${sequence}`,
  sessionId: 's',
  sequence,
  mimeType: 'video/webm',
  size: 3,
  durationMs: 30_000,
  createdAt: '2025-03-01T08:00:00.000Z',
  blob: new Blob(['abc']),
  uploadStatus: 'pending',
  uploadAttempts: 0,
});

function rig(options: {
  recordEnabled?: boolean;
  stop?: () => Promise<Blob>;
  stored?: VideoSegment[];
  putLocalSession?: (s: LocalLessonSession) => Promise<void>;
}) {
  const session: LocalLessonSession = newLocalSession({ courseId: 'c0', now: Date.parse('2025-03-01T08:00:00Z') });
  let db: LocalLessonSession = session;
  let disabled = false;
  const submitted: SubmitBrowserLessonInput[] = [];
  const log = vi.fn();
  const listSegments = vi.fn(async () => options.stored ?? []);
  const deps: FinishBrowserDeps = {
    course: courseAt(0, { course_id: 'c0', record_enabled: options.recordEnabled ?? true }),
    localSession: () => db,
    setLocalSession: (s) => (db = s),
    recordingDisabled: () => disabled,
    switchVideoOff: () => (disabled = true),
    recorder: () => (options.stop ? { stop: options.stop } : null),
    recordingActive: () => options.stop !== undefined,
    recordingPaused: () => false,
    recordingHalted: () => false,
    releaseRecording: vi.fn(),
    setHalted: vi.fn(),
    setStatus: vi.fn(),
    flush: async () => undefined,
    suspend: async () => undefined,
    buildCheckpoint: () => emptyCheckpoint('2025-03-01T08:00:00.000Z'),
    buildReport: () => ({}) as SummaryReport,
    getLocalSession: async () => db,
    putLocalSession: options.putLocalSession ?? (async (s) => void (db = s)),
    listSegments,
    submitBrowserLesson: async (input) => {
      submitted.push(input);
      return db;
    },
    loadTodayCourses: async () => [],
    todayCourses: () => [],
    setTodayCourses: vi.fn(),
    markCourseEnded: vi.fn(),
    tellPupil: vi.fn(async () => undefined),
    now: () => Date.parse('2025-03-01T08:40:00Z'),
    sleep: async () => undefined,
    withTimeLimit: (promise, ms, text) =>
      Promise.race([promise, new Promise<never>((_, reject) => setTimeout(() => reject(new Error(text)), ms))]),
    log,
    leaveToCourses: vi.fn(),
  };
  return { deps, submitted, log, listSegments };
}

it('a recorder that never stops holds the end only for its time limit; the stored segments are submitted', async () => {
  const { deps, submitted, log } = rig({ stop: () => new Promise<Blob>(() => undefined), stored: [segment(0)] });
  const ending = finishBrowserLesson(deps);
  await vi.advanceTimersByTimeAsync(RECORDER_STOP_LIMIT_MS);
  await ending;
  expect(log).toHaveBeenCalledWith(FINISH_LOG.stopFailed, expect.any(Error));
  expect(submitted).toMatchObject([{ recordVideo: true, skipVideo: false }]);
  expect(deps.leaveToCourses).toHaveBeenCalled();
});

it('a recorder that fails with no segment stored sends the record without video', async () => {
  const { deps, submitted, log } = rig({ stop: () => Promise.reject(new Error('encoder gone')) });
  await finishBrowserLesson(deps);
  expect(log).toHaveBeenCalledWith(FINISH_LOG.stopFailedNoSegments, expect.any(Error));
  expect(submitted).toMatchObject([{ recordVideo: false, skipVideo: true }]);
  expect(deps.recordingDisabled()).toBe(true);
});

it('a course that does not record submits with skip_video and stops no recorder', async () => {
  const stop = vi.fn(async () => new Blob());
  const { deps, submitted } = rig({ recordEnabled: false, stop });
  await finishBrowserLesson(deps);
  expect(stop).not.toHaveBeenCalled();
  expect(submitted).toMatchObject([{ recordVideo: false, skipVideo: true }]);
});

const diskFull = () => Promise.reject(new DOMException('', 'QuotaExceededError'));

describe('a full disk at the end', () => {
  it("the first write failing does not stop the end: the page's lesson is submitted and the pupil told", async () => {
    const { deps, submitted } = rig({ recordEnabled: false, putLocalSession: diskFull });
    const inPage = { ...deps.localSession()!, serverRevision: 9, updatedAt: '2025-03-01T08:39:00.000Z' };
    deps.setLocalSession(inPage);
    deps.getLocalSession = async () => newLocalSession({ courseId: 'c0', now: Date.parse('2025-03-01T08:00:00Z') });
    await finishBrowserLesson(deps);
    expect(submitted).toHaveLength(1);
    expect(submitted[0].session).toMatchObject({ status: 'paused', serverRevision: 9 });
    expect(deps.tellPupil).toHaveBeenCalledWith(
      FINISH_TEXT.submittedNotKept('这台电脑的浏览器存储空间已满'),
      FINISH_TEXT.notKeptTitle,
    );
    expect(deps.leaveToCourses).toHaveBeenCalled();
  });

  it('a cloud that fails too: the end fails as one whose lesson is only in the page', async () => {
    const { deps } = rig({ recordEnabled: false, putLocalSession: diskFull });
    deps.submitBrowserLesson = () => Promise.reject(new TypeError('Failed to fetch'));
    const failure = await finishBrowserLesson(deps).catch((err: unknown) => err);
    expect(failure).toBeInstanceOf(LessonNotKeptError);
    expect(failure).toMatchObject({ why: '这台电脑的浏览器存储空间已满', message: 'Failed to fetch' });
    expect(deps.leaveToCourses).not.toHaveBeenCalled();
  });

  it('a lesson the full disk never let this computer store is submitted from the page, and the pupil told', async () => {
    const { deps, submitted } = rig({ recordEnabled: false, putLocalSession: diskFull });
    deps.getLocalSession = async () => null;
    await finishBrowserLesson(deps);
    expect(submitted).toHaveLength(1);
    expect(submitted[0].session).toMatchObject({ id: deps.localSession()!.id, status: 'paused' });
    expect(deps.tellPupil).toHaveBeenCalledWith(
      FINISH_TEXT.submittedNotKept('这台电脑的浏览器存储空间已满'),
      FINISH_TEXT.notKeptTitle,
    );
  });

  it("a stored lesson that cannot be read: the end goes on from the page's lesson", async () => {
    const { deps, submitted } = rig({ recordEnabled: false });
    deps.getLocalSession = () => Promise.reject(new Error('IndexedDB request failed'));
    await finishBrowserLesson(deps);
    expect(submitted).toHaveLength(1);
    expect(deps.tellPupil).not.toHaveBeenCalled();
  });
});

it.each([
  ['the video stayed on this computer', SUBMISSION_TEXT.doneVideoKept, SUBMISSION_TEXT.doneVideoKept],
  [
    'the record is not seen to hold the video',
    SUBMISSION_TEXT.doneVideoUnconfirmed,
    SUBMISSION_TEXT.doneVideoUnconfirmed,
  ],
  ['the video went', SUBMISSION_TEXT.doneWithMedia, FINISH_TEXT.submitted],
])('the closing words say what went: %s', async (_label, said, shown) => {
  const { deps } = rig({ recordEnabled: false });
  deps.submitBrowserLesson = async (input) => {
    input.onProgress?.({ phase: 'completed', message: said });
    return deps.localSession()!;
  };
  await finishBrowserLesson(deps);
  const statuses = (deps.setStatus as ReturnType<typeof vi.fn>).mock.calls.map(([text]) => text);
  expect(statuses.at(-1)).toBe(shown);
});

describe('a read of the stored segments that fails at the end', () => {
  const globals = globalThis as { indexedDB?: IDBFactory };
  beforeEach(() => {
    // The database answers on real timers.
    vi.useRealTimers();
    globals.indexedDB = new IDBFactory();
  });

  /** The real lesson database and submission, with a cloud that takes drafts and records. */
  async function realRig(failingRead: (read: number) => boolean) {
    const base = rig({});
    const session = newLocalSession({ courseId: 'c0', now: Date.parse('2025-03-01T08:00:00Z') });
    await putLocalSession(session);
    for (const sequence of [0, 1]) {
      const blob = new Blob([new Uint8Array(10)], { type: 'video/webm' });
      await putSegment(
        buildSegmentRecord({ sessionId: session.id, sequence, mimeType: 'video/webm', durationMs: 30_000, blob }),
      );
    }
    let page = session;
    let reads = 0;
    const records: boolean[] = [];
    const submissionDeps = {
      getLocalSession,
      putLocalSession,
      listSegments,
      updateSegment,
      deleteSegments,
      deleteSegmentsById,
      syncClassroomDraft: async () => ({ recordId: 'rec-1', revision: 2, submitted: false }),
      submitBrowserRecord: async (input: { recordId: string; skipVideo?: boolean }) => {
        records.push(input.skipVideo === true);
        return { recordId: input.recordId, submissionStatus: 'submitted' };
      },
      // A video is never sent in these cases; any media call fails the video.
      ...Object.fromEntries(
        [
          'createMediaSession',
          'getMediaSession',
          'registerMediaPart',
          'uploadPartBlob',
          'sha256Hex',
          'completeMediaPart',
          'completeMediaSession',
        ].map((name) => [name, () => Promise.reject(new Error('media ' + name))]),
      ),
      now: () => Date.parse('2025-03-01T08:40:00Z'),
      sleep: async () => undefined,
      log: () => undefined,
    } as unknown as SubmissionDeps;
    const deps: FinishBrowserDeps = {
      ...base.deps,
      // After a reload: no recorder runs, the video lives in the stored segments alone.
      recorder: () => null,
      recordingActive: () => false,
      localSession: () => page,
      setLocalSession: (s) => (page = s),
      getLocalSession,
      putLocalSession,
      listSegments: (id) =>
        failingRead(reads++) ? Promise.reject(new Error('IndexedDB request failed')) : listSegments(id),
      submitBrowserLesson: (input) => submitBrowserLesson(submissionDeps, input),
    };
    return { deps, session, records, log: base.log };
  }

  it.each<[string, (read: number) => boolean]>([
    ['both reads of the end', () => true],
    ['the read after the last save', (read) => read === 1],
  ])(
    '%s: the record goes without the video, every segment stays and the lesson is not marked without video',
    async (_case, failingRead) => {
      const { deps, session, records, log } = await realRig(failingRead);
      await finishBrowserLesson(deps);
      expect(records).toEqual([true]);
      expect(log).toHaveBeenCalledWith(FINISH_LOG.segmentsUnreadable, expect.any(Error));
      expect(deps.recordingDisabled()).toBe(false);
      const stored = await getLocalSession(session.id);
      expect(stored).toMatchObject({ status: 'closed', serverSubmissionStatus: 'submitted' });
      expect(stored?.recordingDisabledForLesson).toBeUndefined();
      expect((await listSegments(session.id)).map((s) => s.sequence)).toEqual([0, 1]);
    },
  );
});

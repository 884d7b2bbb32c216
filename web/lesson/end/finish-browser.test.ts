// @vitest-environment node
// The browser end of a lesson around its submission: a recorder that never delivers its last segment does not
// hold the end (the stored segments go), a recorder that fails with nothing stored sends the record without
// video, and a course that does not record touches no segment.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { courseAt } from '../clock/fixtures';
import type { LocalLessonSession, VideoSegment } from '../db/records';
import { emptyCheckpoint, newLocalSession } from '../db/sessions';
import type { SubmitBrowserLessonInput } from '../media/submission';
import type { SummaryReport } from '../report/summary-report';
import { FINISH_LOG, finishBrowserLesson, RECORDER_STOP_LIMIT_MS, type FinishBrowserDeps } from './finish-browser';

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

function rig(options: { recordEnabled?: boolean; stop?: () => Promise<Blob>; stored?: VideoSegment[] }) {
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
    putLocalSession: async (s) => void (db = s),
    listSegments,
    submitBrowserLesson: async (input) => {
      submitted.push(input);
      return db;
    },
    loadTodayCourses: async () => [],
    todayCourses: () => [],
    setTodayCourses: vi.fn(),
    markCourseEnded: vi.fn(),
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

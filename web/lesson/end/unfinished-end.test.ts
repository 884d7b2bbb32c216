import { describe, expect, it } from 'vitest';
import { pickLatestOpenSession } from '../db/open-session';
import type { LocalLessonSession } from '../db/records';
import { newLocalSession } from '../db/sessions';
import { closedAsRecorded, hasUnfinishedEnd, unfinishedEnds } from './unfinished-end';

const base = newLocalSession({ courseId: 'c-1', now: Date.UTC(2030, 0, 1) });

describe('a lesson whose end is still to be finished', () => {
  it.each<[string, Partial<LocalLessonSession> | null, boolean]>([
    ['no session', null, false],
    ['a lesson never ended', {}, false],
    ['a recording lesson never ended', { status: 'recording' }, false],
    ['a browser end that failed', { status: 'paused', serverSubmissionStatus: 'failed' }, true],
    ['a browser end cut off mid-way', { status: 'paused', serverSubmissionStatus: 'submitting' }, true],
    ['a desktop end whose record was refused', { status: 'draft', serverSubmissionStatus: 'failed' }, true],
    ['a submitted lesson', { status: 'closed', serverSubmissionStatus: 'submitted' }, false],
    ['a closed lesson with a stale mark', { status: 'closed', serverSubmissionStatus: 'failed' }, false],
  ])('%s → %s', (_name, fields, expected) => {
    expect(hasUnfinishedEnd(fields ? { ...base, ...fields } : null)).toBe(expected);
  });
});

describe("the pupil's lessons still to be ended, of every course and day", () => {
  const at = (minute: number) => new Date(Date.UTC(2030, 0, 1, 8, minute)).toISOString();
  const lesson = (id: string, fields: Partial<LocalLessonSession>): LocalLessonSession => ({
    ...base,
    id,
    studentId: 'pupil-a',
    status: 'paused',
    serverSubmissionStatus: 'failed',
    ...fields,
  });

  it("finds yesterday's failed ends of any course, newest first, and only the pupil's own", () => {
    const sessions = [
      lesson('yesterday', { courseId: 'c-old', updatedAt: at(1) }),
      lesson('today', { courseId: 'c-new', updatedAt: at(9) }),
      lesson('another pupil', { courseId: 'c-other', updatedAt: at(5), studentId: 'pupil-b' }),
      lesson('submitted', {
        courseId: 'c-done',
        updatedAt: at(7),
        status: 'closed',
        serverSubmissionStatus: 'submitted',
      }),
      lesson('never ended', {
        courseId: 'c-open',
        updatedAt: at(8),
        status: 'draft',
        serverSubmissionStatus: undefined,
      }),
    ];
    expect(unfinishedEnds(sessions, 'pupil-a').map((s) => s.id)).toEqual(['today', 'yesterday']);
  });

  it('keeps every failed end of a course in sight, newer open lessons of it or not, and its route resumes them first', () => {
    const sessions = [
      lesson('failed', { courseId: 'c-1', updatedAt: at(1) }),
      lesson('newer', { courseId: 'c-1', updatedAt: at(2), status: 'draft', serverSubmissionStatus: undefined }),
      lesson('failed later', { courseId: 'c-1', updatedAt: at(3) }),
      lesson('newest', { courseId: 'c-1', updatedAt: at(4), status: 'recording', serverSubmissionStatus: undefined }),
    ];
    expect(unfinishedEnds(sessions, 'pupil-a').map((s) => s.id)).toEqual(['failed later', 'failed']);
    expect(pickLatestOpenSession(sessions, 'c-1', 'pupil-a')?.id).toBe('failed later');
    const [, newer, , newest] = sessions;
    expect(pickLatestOpenSession([newer, newest], 'c-1', 'pupil-a')?.id).toBe('newest');
  });
});

describe('a lesson whose record the cloud turned out to hold', () => {
  it('closes as submitted under that record, keeping its video marks for the kept-video pass', () => {
    const media = {
      idempotencyKey: `${base.id}:video`,
      mimeType: 'video/webm',
      status: 'failed' as const,
      serverSessionId: 'ms-1',
      serverAssetId: 'asset-1',
      error: '媒体会话暂时无法完成',
    };
    const failed: LocalLessonSession = {
      ...base,
      status: 'paused',
      serverSubmissionStatus: 'failed',
      serverSubmissionError: 'Failed to fetch',
      mediaUpload: media,
    };
    const now = Date.UTC(2030, 0, 2);
    const closed = closedAsRecorded(failed, 'draft-7', now);
    expect(closed).toMatchObject({
      status: 'closed',
      serverSubmissionStatus: 'submitted',
      serverRecordId: 'draft-7',
      serverSubmittedAt: new Date(now).toISOString(),
      mediaUpload: media,
    });
    expect(closed.serverSubmissionError).toBeUndefined();
    expect(hasUnfinishedEnd(closed)).toBe(false);
  });
});

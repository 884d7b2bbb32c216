import { describe, expect, it } from 'vitest';
import type { LocalLessonSession } from '../db/records';
import { newLocalSession } from '../db/sessions';
import { hasUnfinishedEnd } from './unfinished-end';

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

import { describe, expect, it } from 'vitest';
import type { CourseInfo } from '../../courses/types';
import { emptyCheckpoint, newLocalSession, randomSessionSuffix, withCheckpoint } from './sessions';

export const course: CourseInfo = {
  course_id: 'c-math-1',
  subject: '数学',
  grade: '三年级',
  textbook_version: '',
  chapter: '三角形的内角和',
  knowledge_points: [],
  question_type: '',
  difficulty: 'normal',
  course_goal: '暂无课程目标',
  duration_minutes: 45,
  start_time: '2025-03-01T08:00:00.000Z',
  persona: '小穗',
  record_enabled: true,
  has_record: false,
  status: 'in-class',
};

const NOW = Date.UTC(2025, 2, 1, 8, 5);

describe('newLocalSession', () => {
  it('takes id, course and title from the course', () => {
    const s = newLocalSession({ course, now: NOW, random: () => 0.5 });
    expect(s).toEqual({
      id: `local-${NOW}-i`,
      courseId: 'c-math-1',
      title: '三角形的内角和',
      status: 'draft',
      note: '',
      createdAt: '2025-03-01T08:05:00.000Z',
      updatedAt: '2025-03-01T08:05:00.000Z',
      lastCheckpointAt: '2025-03-01T08:05:00.000Z',
      courseSnapshot: course,
      checkpoint: emptyCheckpoint('2025-03-01T08:05:00.000Z'),
      serverSyncStatus: 'local-only',
    });
  });

  it('without a course or an id falls back to the demo course', () => {
    const s = newLocalSession({ now: NOW });
    expect(s.courseId).toBe('pwa-local-demo');
    expect(s.title).toBe('PWA 本地恢复样机');
    expect(s.id).toMatch(new RegExp(`^local-${NOW}-[0-9a-z]{0,8}$`));
  });

  it('a given title wins over the chapter', () => {
    expect(newLocalSession({ course, title: '补课' }).title).toBe('补课');
  });
});

it.each([
  [0.5, 'i'],
  [0, ''],
  [0.123456789, '4fzzzxjy'],
])('random part of %d is "%s"', (value, suffix) => {
  expect(randomSessionSuffix(() => value)).toBe(suffix);
});

it('withCheckpoint stamps the times and marks the session pending unless told otherwise', () => {
  const s = { ...newLocalSession({ course, now: NOW }), serverSyncStatus: 'synced' as const, serverRevision: 4 };
  const cp = { ...emptyCheckpoint('x'), elapsedMs: 9 };
  const next = withCheckpoint(s, cp, { now: NOW + 1000, status: 'recording' });
  expect(next).toMatchObject({
    status: 'recording',
    checkpoint: cp,
    updatedAt: '2025-03-01T08:05:01.000Z',
    lastCheckpointAt: '2025-03-01T08:05:01.000Z',
    createdAt: s.createdAt,
    serverSyncStatus: 'pending',
    serverRevision: 4,
  });
  expect(s.serverSyncStatus).toBe('synced');
  expect(withCheckpoint(s, cp, { syncStatus: 'conflict' })).toMatchObject({
    status: 'draft',
    serverSyncStatus: 'conflict',
  });
});

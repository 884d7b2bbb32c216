import { describe, expect, it } from 'vitest';
import { nextClassCountdown } from './countdown';
import { mapCloudCourse } from './model';
import type { CloudCourseItem, CourseInfo } from './types';

const START = Date.parse('2025-03-10T08:00:00.000Z');
const iso = (t: number) => new Date(t).toISOString();

function item(course: Partial<CloudCourseItem['course']>, extra: Partial<CloudCourseItem> = {}): CloudCourseItem {
  return { course: { id: 'c1', start_at: iso(START), ...course }, ...extra };
}

describe('nextClassCountdown', () => {
  const at = (ms: number, extra: Partial<CloudCourseItem['course']> = {}) =>
    mapCloudCourse(item({ start_at: iso(START + ms), ...extra }), START);

  it.each<[string, number, string]>([
    ['30 seconds', 30_000, '下节课还有 1 分钟'],
    ['59 minutes and a second', 59 * 60_000 + 1000, '下节课还有 1 小时'],
    ['exactly 59 minutes', 59 * 60_000, '下节课还有 59 分钟'],
    ['61 minutes', 61 * 60_000, '下节课还有 1 小时 1 分钟'],
    ['2 hours', 120 * 60_000, '下节课还有 2 小时'],
    ['23 h 59 min', 1439 * 60_000, '下节课还有 23 小时 59 分钟'],
    ['exactly 2 days', 2 * 1440 * 60_000, '下节课还有 2 天'],
    ['1 day 2 h 30 min', (1440 + 150) * 60_000, '下节课还有 1 天 2 小时'],
  ])('a lesson in %s', (_name, ms, label) => {
    expect(nextClassCountdown([at(ms)], START)).toBe(label);
  });

  it('takes the earliest future start and never a started lesson', () => {
    const courses = [
      at(-5 * 60_000),
      at(0),
      at(90 * 60_000),
      at(10 * 60_000, { id: 'first' }),
      at(10 * 60_000, { id: 'second' }),
    ];
    expect(nextClassCountdown(courses, START)).toBe('下节课还有 10 分钟');
  });

  it.each<[string, CourseInfo[]]>([
    ['no courses', []],
    ['only started ones', [at(-60_000), at(0)]],
    ['unreadable starts', [mapCloudCourse(item({ start_at: 'later' }), START)]],
  ])('says "暂无课程" with %s', (_name, courses) => {
    expect(nextClassCountdown(courses, START)).toBe('暂无课程');
  });
});

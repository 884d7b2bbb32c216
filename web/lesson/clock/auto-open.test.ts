import { expect, it } from 'vitest';
import { autoOpenRoute, type AutoOpenInput } from './auto-open';
import { courseAt, MIN, T0 } from './fixtures';

const waiting: AutoOpenInput = {
  pageLoaded: true,
  hasCourse: false,
  routeCourseId: undefined,
  todayCourses: [],
  nowTick: T0,
};

it('a lesson opens at the first 30 s tick of its class window', () => {
  // The page's "now" ticks every 30 s from a moment that is not aligned with the lesson's start.
  const courses = [courseAt(-60, { has_record: true }), courseAt(2), courseAt(40)];
  const ticks = Array.from({ length: 10 }, (_, i) => T0 + 7_000 + i * 30_000);
  const opened = ticks.map((nowTick) => autoOpenRoute({ ...waiting, todayCourses: courses, nowTick }));
  const first = opened.findIndex((route) => route !== null);
  expect(opened[first]).toBe('/classroom/c2');
  expect(ticks[first] - (T0 + 2 * MIN)).toBeGreaterThanOrEqual(0);
  expect(ticks[first] - (T0 + 2 * MIN)).toBeLessThan(30_000);
});

it.each<[string, Partial<AutoOpenInput>]>([
  ['while loading', { pageLoaded: false }],
  ['with a course open', { hasCourse: true }],
  ['on a course route', { routeCourseId: 'c9' }],
  ['with a recorded lesson in its window', { todayCourses: [courseAt(-5, { has_record: true })] }],
])('nothing opens %s', (_name, patch) => {
  expect(autoOpenRoute({ ...waiting, todayCourses: [courseAt(-5)], ...patch })).toBeNull();
});

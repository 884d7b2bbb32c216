import { expect, it } from 'vitest';
import { countdownText, remainingMs, showsCountdownBanner } from './class-time';
import { courseAt, MIN, T0 } from './fixtures';

it.each([
  ['an end time wins over the duration', courseAt(-10, { end_time: new Date(T0 + 20 * MIN).toISOString() }), 20 * MIN],
  ['without an end time the duration counts', courseAt(-10), 35 * MIN],
  ['a duration of 0 counts as one minute', courseAt(0, { duration_minutes: 0 }), 1 * MIN],
  ['a lesson already over has none left', courseAt(-60), 0],
  ['a course without times has none left', courseAt(0, { start_time: '' }), 0],
])('time left: %s', (_name, course, left) => {
  expect(remainingMs(course, T0)).toBe(left);
});

it.each([
  ['in class', true, courseAt(-5), [], ''],
  ['before the course', false, courseAt(30), [], '下节课还有 30 分钟'],
  ['after the course', false, courseAt(-60), [], '本节课已结束'],
  [
    'without a course: the next of today',
    false,
    null,
    [courseAt(-60), courseAt(90), courseAt(61)],
    '下节课还有 1 小时 1 分钟',
  ],
  ['without a course and nothing ahead', false, null, [courseAt(-60)], '暂无课程'],
])('countdown %s', (_name, inClass, course, todayCourses, text) => {
  expect(countdownText({ inClass, course, todayCourses, nowTick: T0 })).toBe(text);
});

it.each([
  ['', false],
  ['暂无课程', false],
  ['本节课已结束', true],
])('banner for %j: %s', (text, shown) => {
  expect(showsCountdownBanner(text)).toBe(shown);
});

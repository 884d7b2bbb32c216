import { describe, expect, it } from 'vitest';
import { cleanText, isInClassWindow, mapCloudCourse, mapCourseList } from './model';
import type { CloudCourseItem, CourseInfo } from './types';

const START = Date.parse('2025-03-10T08:00:00.000Z');
const min = (n: number) => START + n * 60_000;
const iso = (t: number) => new Date(t).toISOString();

function item(course: Partial<CloudCourseItem['course']>, extra: Partial<CloudCourseItem> = {}): CloudCourseItem {
  return { course: { id: 'c1', start_at: iso(START), ...course }, ...extra };
}

describe('mapCloudCourse', () => {
  it('maps a full entry with its keys in order', () => {
    const mapped = mapCloudCourse(
      item(
        {
          id: 'c-42',
          subject: ' 数学 ',
          title: '分数的加法',
          difficulty: 'advanced',
          summary: '会算同分母分数',
          duration_min: 30,
          end_at: iso(min(30)),
          persona: 'xiaoruo',
          record_video: true,
        },
        { student: { grade: '三年级' }, has_record: false },
      ),
      min(10),
    );
    expect(Object.keys(mapped)).toEqual([
      'course_id',
      'subject',
      'grade',
      'textbook_version',
      'chapter',
      'knowledge_points',
      'question_type',
      'difficulty',
      'course_goal',
      'duration_minutes',
      'start_time',
      'end_time',
      'persona',
      'record_enabled',
      'has_record',
      'status',
    ]);
    expect(mapped).toEqual({
      course_id: 'c-42',
      subject: '数学',
      grade: '三年级',
      textbook_version: '',
      chapter: '分数的加法',
      knowledge_points: [],
      question_type: '',
      difficulty: 'hard',
      course_goal: '会算同分母分数',
      duration_minutes: 30,
      start_time: iso(START),
      end_time: iso(min(30)),
      persona: '小澄',
      record_enabled: true,
      has_record: false,
      status: 'in-class',
    });
  });

  it.each<[string, unknown, string]>([
    ['"???"', '???', '未命名课程'],
    ['two "?" with ASCII letters', 'Unit 3?? ok', 'Unit 3?? ok'],
    ['blanks only', '   ', '未命名课程'],
    ['null', null, '未命名课程'],
    ['a number', 12, '12'],
    ['"?" with an ideograph', '??分数', '??分数'],
    ['one "?" alone', '?', '?'],
    ['full-width marks', '？？', '？？'],
  ])('title %s', (_name, title, chapter) => {
    expect(mapCloudCourse(item({ title }), START).chapter).toBe(chapter);
  });

  it('falls back on subject and goal, maps difficulty, persona and duration', () => {
    const table: [Partial<CloudCourseItem['course']>, Partial<CourseInfo>][] = [
      [
        {},
        { subject: '综合', course_goal: '暂无课程目标', difficulty: 'normal', persona: '小穗', duration_minutes: 45 },
      ],
      [
        { difficulty: 'basic', persona: 'xiaocheng', duration_min: 60 },
        { difficulty: 'easy', persona: '小澄', duration_minutes: 60 },
      ],
      [
        { difficulty: 'hard', persona: 'XIAOCHENG', duration_min: 20 },
        { difficulty: 'normal', persona: '小穗', duration_minutes: 45 },
      ],
      [{ duration_min: '30' }, { duration_minutes: 45 }],
    ];
    for (const [course, expected] of table) {
      expect(mapCloudCourse(item(course), START)).toMatchObject(expected);
    }
  });

  // duration_min, end_at (minutes after start, or a raw value), now (minutes after start) -> status
  it.each<[string, unknown, unknown, number, string]>([
    ['before the start', 45, undefined, -1, 'preparable'],
    ['at the start', 45, undefined, 0, 'in-class'],
    ['20 min with an end at 40: inside', 20, 40, 39, 'in-class'],
    ['20 min with an end at 40: at the end', 20, 40, 40, 'ended'],
    ['20 min without an end: 19 min in', 20, undefined, 19, 'in-class'],
    ['20 min without an end: 20 min in', 20, undefined, 20, 'ended'],
    ['end equal to start uses the duration', 30, 0, 29, 'in-class'],
    ['end before start uses the duration', 30, -10, 30, 'ended'],
    ['unreadable end uses the duration', 30, 'soon', 29, 'in-class'],
    ['absent duration counts as 45', undefined, undefined, 44, 'in-class'],
    ['null duration counts as 1 minute', null, undefined, 1, 'ended'],
    ['zero duration counts as 1 minute', 0, undefined, 0, 'in-class'],
    ['text duration leaves no end', 'abc', undefined, 5, 'preparable'],
    ['numeric text duration counts', '10', undefined, 9, 'in-class'],
  ])('status: %s', (_name, duration_min, end, now, status) => {
    const end_at = typeof end === 'number' ? iso(min(end)) : end;
    const course = item(duration_min === undefined ? { end_at } : { duration_min, end_at });
    expect(mapCloudCourse(course, min(now)).status).toBe(status);
  });

  it('reads an unreadable start as preparable', () => {
    expect(mapCloudCourse(item({ start_at: 'tomorrow' }), START).status).toBe('preparable');
    expect(mapCloudCourse(item({ start_at: null }), START).status).toBe('preparable');
  });

  it('a recorded lesson is ended and never in its window', () => {
    const c = mapCloudCourse(item({ duration_min: 45 }, { has_record: true }), min(5));
    expect([c.has_record, c.status]).toEqual([true, 'ended']);
    expect(isInClassWindow(c, min(5))).toBe(false);
  });

  it('a list entry without a course, or an answer that is not a list, fails', () => {
    expect(() => mapCourseList([item({}), {}], START)).toThrow();
    expect(() => mapCourseList(null, START)).toThrow();
    expect(() => mapCourseList({ items: [] }, START)).toThrow();
    expect(mapCourseList([], START)).toEqual([]);
  });
});

describe('isInClassWindow', () => {
  it('uses the normalised duration where the status uses the raw one', () => {
    const c = mapCloudCourse(item({ duration_min: 20 }), min(30));
    expect(c.status).toBe('ended');
    expect(isInClassWindow(c, min(30))).toBe(true);
    expect(isInClassWindow(c, min(45))).toBe(false);
  });

  it.each<[number, boolean]>([
    [-1, false],
    [0, true],
    [39, true],
    [40, false],
  ])('with a valid end at 40 min, %i min in -> %s', (now, inside) => {
    const c = mapCloudCourse(item({ duration_min: 20, end_at: iso(min(40)) }), START);
    expect(c.duration_minutes).toBe(45);
    expect(isInClassWindow(c, min(now))).toBe(inside);
  });

  it('is false without a readable start', () => {
    expect(isInClassWindow(mapCloudCourse(item({ start_at: 'x' }), START), START)).toBe(false);
  });
});

it('cleanText keeps text with one meaningful character among the marks', () => {
  expect(cleanText('?a?', 'x')).toBe('?a?');
  expect(cleanText(' ?? ', 'x')).toBe('x');
});

import { describe, expect, it } from 'vitest';
import { courseAt } from '../clock/fixtures';
import { courseTurnedUp, currentLessonCourse } from './lesson-view';

const listed = courseAt(0, { course_id: 'c1', status: 'in-class' });
const loaded = { ...listed, chapter: 'as loaded' };

describe('a course page and the course list', () => {
  it.each<[string, string | undefined, boolean, number, boolean]>([
    ['the poll brought the course of a page loaded without it', 'c1', false, 0, true],
    ['the page loaded with its course', 'c1', true, 0, false],
    ['the load that the course turning up started', 'c1', false, 1, false],
    ['"/classroom" without an id', undefined, false, 0, false],
    ['another course of the list', 'c2', false, 0, false],
  ])('%s: load the lesson %s', (_name, routeId, hasCourse, generation, expected) => {
    expect(courseTurnedUp(routeId, [listed], hasCourse ? loaded : null, generation)).toBe(expected);
  });

  it('a page loaded without its course shows none until the lesson is loaded; a loaded one takes the fresher entry', () => {
    expect(currentLessonCourse('c1', [listed], null)).toBeNull();
    expect(currentLessonCourse('c1', [listed], loaded)).toBe(listed);
    const ended = { ...loaded, has_record: true };
    expect(currentLessonCourse('c1', [listed], ended)).toBe(ended);
  });
});

import { expect, it } from 'vitest';
import { courseAt } from '../clock/fixtures';
import type { LocalLessonSession } from '../db/records';
import { newLocalSession } from '../db/sessions';
import { chooseLessonCourse, isSubmittedLesson, videoFlags } from './choose-course';

const inClass = courseAt(-5, { status: 'in-class' });
const later = courseAt(60);
const snapshot = courseAt(-30, { course_id: 'gone', chapter: '昨天的课' });
const resumed = { ...newLocalSession({ course: snapshot, now: 0 }) };

it.each<[string, string | undefined, LocalLessonSession | null, string | null]>([
  ["the route's course from today's list", later.course_id, resumed, later.course_id],
  ["the resumed session's copy when the list lacks it", 'gone', resumed, 'gone'],
  ['nothing for an unknown id without a session', 'nope', null, null],
  ['without a route id, the course in class', undefined, null, inClass.course_id],
])('%s', (_name, routeId, session, chosen) => {
  expect(chooseLessonCourse(routeId, [later, inClass], session)?.course_id ?? null).toBe(chosen);
});

it('without a route id and nothing in class there is no course', () => {
  expect(chooseLessonCourse(undefined, [later], null)).toBeNull();
});

it.each([
  [false, undefined, false],
  [true, undefined, true],
  [false, 'submitted' as const, true],
  [false, 'failed' as const, false],
])('has_record %s, session submission %s -> submitted %s', (hasRecord, status, submitted) => {
  const session = { ...resumed, serverSubmissionStatus: status };
  expect(isSubmittedLesson({ ...later, has_record: hasRecord }, session)).toBe(submitted);
});

it.each<[string, Partial<LocalLessonSession> | null, boolean, boolean, boolean]>([
  ['a plain lesson', {}, false, false, false],
  ['a preference without video', {}, true, true, true],
  ['a session marked without video', { recordingDisabledForLesson: true }, false, true, true],
  ['a paused session', { status: 'paused' }, false, false, true],
  ['no session', null, false, false, false],
])('video flags for %s', (_name, patch, preference, disabled, halted) => {
  const session = patch ? { ...resumed, ...patch } : null;
  expect(videoFlags(session, preference)).toEqual({
    recordingDisabled: disabled,
    recordingStopped: disabled,
    cameraOverlayHidden: disabled,
    recordingHalted: halted,
  });
});

import { expect, it } from 'vitest';
import { completeCheckpoint } from '../checkpoint/complete';
import type { LessonCheckpoint, WhiteboardStroke } from '../checkpoint/records';
import { courseAt, MIN, T0 } from './fixtures';
import { restoreLessonClock } from './restore-clock';

const LOADED_AT = '2025-03-01T08:30:00.000Z';
const empty = completeCheckpoint({}, LOADED_AT);
const stroke: WhiteboardStroke = {
  tool: 'pen',
  color: '#F57C00',
  width: 3,
  points: [],
  started_at: 0,
  ended_at: 0,
  page_key: 'blank',
};

it.each<[string, LessonCheckpoint, ReturnType<typeof courseAt> | null, number, number, string]>([
  [
    'a checkpoint with time resumes its own clock, not the hours the page was closed',
    { ...empty, elapsedMs: 12 * MIN, startedAt: '2025-03-01T07:50:00.000Z' },
    courseAt(-10),
    T0 + 3 * 60 * MIN,
    12 * MIN,
    '2025-03-01T07:50:00.000Z',
  ],
  [
    'a checkpoint with only a stroke resumes from 0 at its own start',
    { ...empty, strokes: [stroke], startedAt: '2025-03-01T07:55:00.000Z' },
    courseAt(-10),
    T0,
    0,
    '2025-03-01T07:55:00.000Z',
  ],
  [
    'a fresh lesson 10 minutes after the start has 10 minutes on the clock',
    empty,
    courseAt(-10),
    T0,
    10 * MIN,
    courseAt(-10).start_time,
  ],
  ['a fresh lesson before its start counts from 0 at load', empty, courseAt(15), T0, 0, courseAt(15).start_time],
  ['a course without a readable start counts from 0', empty, courseAt(0, { start_time: 'soon' }), T0, 0, LOADED_AT],
  ['no course at all', empty, null, T0, 0, LOADED_AT],
  [
    'a negative saved time counts as 0',
    { ...empty, elapsedMs: -5, transcript: [{ t: 0, text: 'a', speaker: 'ai' }] },
    courseAt(-10),
    T0,
    0,
    LOADED_AT,
  ],
])('%s', (_name, checkpoint, course, now, elapsedMs, startedAt) => {
  expect(restoreLessonClock(checkpoint, course, now)).toEqual({ elapsedMs, startedAt, clockBase: now - elapsedMs });
});

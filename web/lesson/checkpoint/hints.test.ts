import { describe, expect, it } from 'vitest';
import { appendLessonHint, writingMarkDue } from './hints';
import type { LessonHint, LessonHintType } from './records';

function replay(marks: [LessonHintType, number][]): readonly LessonHint[] {
  return marks.reduce<readonly LessonHint[]>((list, [type, t]) => appendLessonHint(list, type, t), []);
}

describe('appendLessonHint', () => {
  it.each<[string, [LessonHintType, number][], LessonHint[]]>([
    [
      'a repeat 10 s later is dropped',
      [
        ['speaking', 0],
        ['speaking', 10_000],
      ],
      [{ t: 0, type: 'speaking' }],
    ],
    [
      'a repeat 29,999 ms later is dropped',
      [
        ['writing', 5],
        ['writing', 30_004],
      ],
      [{ t: 5, type: 'writing' }],
    ],
    [
      'a repeat exactly 30 s later is kept',
      [
        ['writing', 5],
        ['writing', 30_005],
      ],
      [
        { t: 5, type: 'writing' },
        { t: 30_005, type: 'writing' },
      ],
    ],
    [
      'another type right after is kept',
      [
        ['ai_prompt', 1000],
        ['speaking', 1001],
      ],
      [
        { t: 1000, type: 'ai_prompt' },
        { t: 1001, type: 'speaking' },
      ],
    ],
    [
      'only the last mark counts for a repeat',
      [
        ['speaking', 0],
        ['ai_question', 1000],
        ['speaking', 2000],
      ],
      [
        { t: 0, type: 'speaking' },
        { t: 1000, type: 'ai_question' },
        { t: 2000, type: 'speaking' },
      ],
    ],
  ])('%s', (_name, marks, expected) => {
    expect(replay(marks)).toEqual(expected);
  });

  it('keeps the newest 21 marks when a 22nd arrives', () => {
    const types: LessonHintType[] = ['speaking', 'ai_prompt'];
    const marks = Array.from({ length: 22 }, (_, i): [LessonHintType, number] => [types[i % 2], i * 1000]);
    const list = replay(marks);
    expect(list).toHaveLength(21);
    expect(list[0]).toEqual({ t: 1000, type: 'ai_prompt' });
    expect(list[20]).toEqual({ t: 21_000, type: 'ai_prompt' });
  });

  it('never changes the list it was given', () => {
    const before: LessonHint[] = [{ t: 0, type: 'speaking' }];
    const frozen = Object.freeze([...before]);
    const after = appendLessonHint(frozen, 'writing', 10);
    expect(frozen).toEqual(before);
    expect(after).not.toBe(frozen);
    expect(appendLessonHint(frozen, 'speaking', 10)).toBe(frozen);
  });
});

it.each([
  [0, Date.UTC(2025, 0, 1), true],
  [1_000_000, 1_019_999, false],
  [1_000_000, 1_020_000, true],
])('writing mark gate: last %i, now %i -> %s', (last, now, due) => {
  expect(writingMarkDue(last, now)).toBe(due);
});

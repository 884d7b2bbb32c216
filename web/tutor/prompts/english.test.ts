import { describe, expect, it } from 'vitest';
import { filterEnglishText, isEnglishLesson } from './english';

describe('isEnglishLesson', () => {
  it.each<[string | null | undefined, boolean]>([
    ['英语', true],
    ['English', true],
    ['Business ENGLISH', true],
    ['小学英语阅读', true],
    ['数学', false],
    ['', false],
    [undefined, false],
    [null, false],
  ])('%s → %s', (subject, expected) => {
    expect(isEnglishLesson(subject)).toBe(expected);
  });
});

describe('filterEnglishText', () => {
  it.each<[string, string]>([
    ['apple（苹果） is red', 'apple is red'],
    ['apple (苹果) is red', 'apple is red'],
    // The gloss is replaced by one space, and the white run it leaves shrinks to one.
    ['Good job(做得好)!', 'Good job !'],
    ['Hello，你好！ World', 'Hello World'],
    ['Nice 😀 work ✨ ok', 'Nice work ok'],
    ['  keep   edges  ', ' keep edges '],
    ['(yes) stays', '(yes) stays'],
    ['line\n\tbreak', 'line break'],
  ])('%j → %j', (input, expected) => {
    expect(filterEnglishText(input, 'English')).toBe(expected);
  });

  it('leaves other lessons alone', () => {
    const text = 'apple（苹果）  😀';
    expect(filterEnglishText(text, '数学')).toBe(text);
    expect(filterEnglishText(text, undefined)).toBe(text);
  });
});

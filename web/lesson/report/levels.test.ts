import { expect, it } from 'vitest';
import { lessonLevel, levelTitle } from '../classroom-frame/levels';

it.each([
  [0, 1, '一星级'],
  [19, 1, '一星级'],
  [20, 2, '二星级'],
  [49.9, 2, '二星级'],
  [50, 3, '三星级'],
  [1199, 9, '九星级'],
  [1200, 10, '十星级'],
  [5000, 10, '十星级'],
  [-3, 1, '一星级'],
  ['abc', 1, '一星级'],
  [undefined, 1, '一星级'],
  ['300', 7, '七星级'],
])('%j completed lessons give level %d, %s', (count, level, title) => {
  expect(lessonLevel(count)).toBe(level);
  expect(levelTitle(count)).toBe(title);
});

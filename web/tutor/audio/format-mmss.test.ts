import { expect, it } from 'vitest';
import { formatMmSs } from './format-mmss';

it.each<[number, string]>([
  [0, '00:00'],
  [-5000, '00:00'],
  [59_999, '00:59'],
  [205_000, '03:25'],
  [(125 * 60 + 7) * 1000, '125:07'],
  [Number.NaN, '00:00'],
])('%d ms reads %s', (ms, text) => {
  expect(formatMmSs(ms)).toBe(text);
});

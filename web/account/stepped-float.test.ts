import { expect, it } from 'vitest';
import { steppedFloat } from './stepped-float';

it('moves the logo eight times over two 4 s rounds, three positions each way, and ends where it began', () => {
  expect(steppedFloat().map((s) => [s.atMs, s.offsetPx])).toEqual([
    [667, -3],
    [1333, -6],
    [2667, -3],
    [3333, 0],
    [4667, -3],
    [5333, -6],
    [6667, -3],
    [7333, 0],
  ]);
});

it.each([
  // period, depth, steps each way, rounds: the moments and positions of the moves
  [
    1000,
    4,
    2,
    1,
    [
      [250, -4],
      [750, 0],
    ],
  ],
  [
    4000,
    6,
    4,
    1,
    [
      [500, -2],
      [1000, -4],
      [1500, -6],
      [2500, -4],
      [3000, -2],
      [3500, 0],
    ],
  ],
  [4000, 6, 3, 0, []],
])('period %i ms, %i px, %i steps each way, %i rounds', (period, depth, steps, rounds, moves) => {
  expect(steppedFloat(period, depth, steps, rounds).map((s) => [s.atMs, s.offsetPx])).toEqual(moves);
});

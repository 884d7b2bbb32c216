import { describe, expect, it } from 'vitest';
import { asksToRecheckBoard, pointsAtBoard, speakingEstimateMs } from './pupil-words';

describe('pointsAtBoard', () => {
  it.each<[string, boolean]>([
    ['这道题怎么做', true],
    ['看这个图', true],
    ['I already know', true], // "read" inside "already"
    ['What is THIS?', true],
    ['what do you call\nthis', true],
    ['Look!', true],
    ['我想喝水', false],
    ['hello teacher', false],
    ['', false],
  ])('%j → %s', (text, expected) => {
    expect(pointsAtBoard(text)).toBe(expected);
  });
});

describe('asksToRecheckBoard', () => {
  it.each<[string, boolean]>([
    ['你看错了吧', true],
    ['That is WRONG', true],
    ['please check again', true],
    ['不是这样', true],
    ['谢谢老师', false],
    ['look at it', false],
  ])('%j → %s', (text, expected) => {
    expect(asksToRecheckBoard(text)).toBe(expected);
  });
});

describe('speakingEstimateMs', () => {
  it.each<[string, number]>([
    ['', 2000],
    ['12345678', 2000],
    ['123456789', 2250],
    ['   123456789   ', 2250],
    ['这是一个很长很长的句子啊啊啊', 3500],
  ])('%j → %d', (text, expected) => {
    expect(speakingEstimateMs(text)).toBe(expected);
  });
});

import { describe, expect, it } from 'vitest';
import { downmixToMono, linearResample, monoAtRate, pcm16ToFloat, renderFrameCount } from './resample';

const round = (a: ArrayLike<number>) => Array.from(a, (v) => Math.round(v * 1e4) / 1e4);

describe('linearResample', () => {
  it.each<[string, number[], number, number, number[]]>([
    ['equal rates', [0.1, 0.2], 16000, 16000, [0.1, 0.2]],
    ['48 kHz → 16 kHz takes every third sample', [0, 0.1, 0.2, 0.3, 0.4, 0.5], 48000, 16000, [0, 0.3]],
    ['16 kHz → 24 kHz interpolates', [0, 0.3, 0.6], 16000, 24000, [0, 0.2, 0.4, 0.6]],
    ['8 kHz → 16 kHz repeats the last sample at the end', [0, 1], 8000, 16000, [0, 0.5, 1, 1]],
    ['too short still gives one sample', [0.5], 48000, 16000, [0.5]],
    ['nothing gives one silent sample', [], 48000, 16000, [0]],
  ])('%s', (_name, input, from, to, expected) => {
    expect(round(linearResample(Float32Array.from(input), from, to))).toEqual(expected);
  });
});

it('averages channels into one', () => {
  expect(round(downmixToMono([Float32Array.from([1, 0.5]), Float32Array.from([0, -0.5])]))).toEqual([0.5, 0]);
  const stereo = [Float32Array.from([0, 1]), Float32Array.from([0, 1])];
  expect(round(monoAtRate(stereo, 8000, 16000))).toEqual([0, 0.5, 1, 1]);
});

it.each<[number, number, number]>([
  [0, 16000, 1],
  [1, 16000, 16000],
  [0.00001, 24000, 1],
  [1.23456, 16000, 19753],
])('renders %d s at %d Hz in %d frames', (seconds, rate, frames) => {
  expect(renderFrameCount(seconds, rate)).toBe(frames);
});

describe('pcm16ToFloat', () => {
  it.each<[number[], number[]]>([
    [
      [0xff, 0x7f, 0x00, 0x80],
      [32767 / 32768, -1],
    ],
    [
      [0x00, 0x40, 0x00, 0xc0, 0x01],
      [0.5, -0.5],
    ], // 5 bytes play 2 samples
    [[0x01], []],
  ])('%j', (bytes, expected) => {
    expect(Array.from(pcm16ToFloat(Uint8Array.from(bytes)))).toEqual(expected);
  });

  it('reads a chunk that sits at an odd offset of its buffer', () => {
    const buffer = Uint8Array.from([9, 0x00, 0x40]);
    expect(Array.from(pcm16ToFloat(buffer.subarray(1)))).toEqual([0.5]);
  });
});

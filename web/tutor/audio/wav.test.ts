import { describe, expect, it } from 'vitest';
import { encodeWav, encodeWavBytes, floatToInt16, floatToPcm16 } from './wav';

describe('floatToInt16', () => {
  it.each<[number, number]>([
    [0, 0],
    [1, 32767],
    [-1, -32768],
    [1.5, 32767],
    [-7, -32768],
    [0.5, 16383], // 16383.5 truncated
    [-0.5, -16384],
    [0.99999, 32766], // 32766.67 truncated toward zero
    [-0.00002, 0], // -0.65 truncated toward zero
  ])('%d → %d', (sample, expected) => {
    expect(floatToInt16(sample)).toBe(expected);
  });
});

it('writes little-endian 16-bit samples', () => {
  expect([...floatToPcm16([1, -1, 0.5])]).toEqual([0xff, 0x7f, 0x00, 0x80, 0xff, 0x3f]);
});

describe('encodeWavBytes', () => {
  it.each([0, 1, 5, 16000])('a WAV of %d samples is 44 + 2n bytes with matching size fields', (n) => {
    const wav = encodeWavBytes(new Float32Array(n));
    const view = new DataView(wav.buffer);
    expect(wav.length).toBe(44 + 2 * n);
    expect(view.getUint32(4, true)).toBe(36 + 2 * n);
    expect(view.getUint32(40, true)).toBe(2 * n);
  });

  it('has the 16 kHz mono PCM header, then the samples', () => {
    const wav = encodeWavBytes([1, -1]);
    const view = new DataView(wav.buffer);
    const ascii = (at: number) => String.fromCharCode(...wav.slice(at, at + 4));
    expect([ascii(0), ascii(8), ascii(12), ascii(36)]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data']);
    expect([
      view.getUint32(16, true),
      view.getUint16(20, true),
      view.getUint16(22, true),
      view.getUint32(24, true),
      view.getUint32(28, true),
      view.getUint16(32, true),
      view.getUint16(34, true),
    ]).toEqual([16, 1, 1, 16000, 32000, 2, 16]);
    expect([view.getInt16(44, true), view.getInt16(46, true)]).toEqual([32767, -32768]);
  });

  it('is an audio/wav Blob', async () => {
    const blob = encodeWav(new Float32Array(3));
    expect(blob.type).toBe('audio/wav');
    expect(blob.size).toBe(50);
  });
});

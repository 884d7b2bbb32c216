// The conversions with stand-in audio contexts: which resampling path runs, what reaches the WAV and the PCM
// text, and that the decoding context is closed whatever happens.
import { describe, expect, it, vi } from 'vitest';
import { base64ToBytes } from './base64';
import { type AudioConstructors, convertToWav16k, DECODE_LIMIT_MS, encodePcm16Base64 } from './convert';
import { encodeWavBytes } from './wav';

function decodedAudio(rate: number, channels: number[][]) {
  return {
    duration: channels[0].length / rate,
    sampleRate: rate,
    numberOfChannels: channels.length,
    getChannelData: (c: number) => Float32Array.from(channels[c]),
  };
}

function constructors(decoded: ReturnType<typeof decodedAudio> | Error | 'never', rendered: number[] | null) {
  const close = vi.fn(async () => {});
  const decodes = vi.fn();
  const offlineMade: [number, number, number][] = [];
  class FakeContext {
    close = close;
    async decodeAudioData() {
      decodes();
      if (decoded === 'never') return new Promise<never>(() => undefined);
      if (decoded instanceof Error) throw decoded;
      return decoded;
    }
  }
  class FakeOffline {
    destination = {};
    constructor(channels: number, frames: number, rate: number) {
      offlineMade.push([channels, frames, rate]);
    }
    createBufferSource() {
      return { buffer: null, connect: () => undefined, start: () => undefined };
    }
    async startRendering() {
      return decodedAudio(16000, [rendered ?? [0]]);
    }
  }
  const ctors: AudioConstructors = {
    audioContext: FakeContext as unknown as AudioConstructors['audioContext'],
    offlineContext: rendered ? (FakeOffline as unknown as AudioConstructors['offlineContext']) : undefined,
  };
  return { ctors, close, offlineMade, decodes };
}

// jsdom's Blob cannot read itself; the conversions only ask for the bytes.
const recording = { arrayBuffer: async () => new ArrayBuffer(8) } as Blob;

const pcm = (text: string) => {
  const bytes = base64ToBytes(text);
  const view = new DataView(bytes.buffer);
  return Array.from({ length: bytes.length / 2 }, (_, i) => view.getInt16(i * 2, true));
};

describe('encodePcm16Base64', () => {
  it('at the target rate mixes the channels down without rendering', async () => {
    const { ctors, offlineMade, close } = constructors(
      decodedAudio(24000, [
        [1, 0.5],
        [0, -0.5],
      ]),
      [9],
    );
    expect(pcm(await encodePcm16Base64(recording, 24000, ctors))).toEqual([16383, 0]);
    expect(offlineMade).toEqual([]);
    expect(close).toHaveBeenCalled();
  });

  it('without an offline context resamples linearly', async () => {
    const { ctors } = constructors(decodedAudio(48000, [[0, 0.5, 1, 1]]), null);
    expect(pcm(await encodePcm16Base64(recording, 24000, ctors))).toEqual([0, 32767]);
  });

  it('otherwise renders one channel at the target rate with at least one frame', async () => {
    const { ctors, offlineMade } = constructors(decodedAudio(44100, [[0.25]]), [-1]);
    expect(pcm(await encodePcm16Base64(recording, 24000, ctors))).toEqual([-32768]);
    expect(offlineMade).toEqual([[1, 1, 24000]]);
  });
});

describe("encodePcm16Base64 of the talk recording's own WAV", () => {
  const wavBlob = (bytes: Uint8Array) => ({ arrayBuffer: async () => bytes.slice().buffer }) as Blob;

  it('reads the samples without a decoder and resamples 16 kHz to 24 kHz', async () => {
    const { ctors, close } = constructors(new Error('no decoder should run'), [0]);
    // 16 kHz, 4 samples: 0, 0.5, 1, 0.5 -> 6 samples at 24 kHz on the linear ramp between them (read back as
    // n / 32768 and written as x * 32767, one step below the originals).
    const wav = encodeWavBytes([0, 0.5, 1, 0.5], 16000);
    expect(pcm(await encodePcm16Base64(wavBlob(wav), 24000, ctors))).toEqual([0, 10921, 21843, 32766, 21843, 16382]);
    expect(close).not.toHaveBeenCalled();
  });

  it('keeps the samples as they are at the target rate', async () => {
    const { ctors } = constructors(new Error('no decoder should run'), [0]);
    const wav = encodeWavBytes([-1, 0.25], 24000);
    expect(pcm(await encodePcm16Base64(wavBlob(wav), 24000, ctors))).toEqual([-32768, 8191]);
  });

  it('a stereo WAV still goes through the decoder', async () => {
    const { ctors, close } = constructors(decodedAudio(24000, [[0.5]]), null);
    const wav = encodeWavBytes([0, 0], 24000);
    new DataView(wav.buffer).setUint16(22, 2, true);
    expect(pcm(await encodePcm16Base64(wavBlob(wav), 24000, ctors))).toEqual([16383]);
    expect(close).toHaveBeenCalled();
  });
});

describe('convertToWav16k', () => {
  it('renders 16 kHz mono for ceil(duration x 16000) frames into a WAV', async () => {
    const { ctors, offlineMade, close } = constructors(decodedAudio(48000, [new Array(48000).fill(0)]), [0.5, -0.5]);
    const wav = await convertToWav16k(recording, ctors);
    expect(offlineMade).toEqual([[1, 16000, 16000]]);
    expect(wav.type).toBe('audio/wav');
    // Two rendered samples after the 44-byte header; the header itself is the WAV writer's, tested there.
    expect(wav.size).toBe(44 + 4);
    expect(close).toHaveBeenCalled();
  });

  it('closes the context when decoding fails', async () => {
    const { ctors, close } = constructors(new Error('EncodingError'), [0]);
    await expect(convertToWav16k(recording, ctors)).rejects.toThrow('EncodingError');
    expect(close).toHaveBeenCalled();
  });
});

describe('a recording WebKit cannot decode', () => {
  const conversions = [
    ['convertToWav16k', convertToWav16k],
    ['encodePcm16Base64', (r: Blob, c: AudioConstructors) => encodePcm16Base64(r, 24000, c)],
  ] as const;

  it.each(conversions)('%s fails an empty recording at once, without asking the decoder', async (_name, convert) => {
    const { ctors, decodes } = constructors('never', [0]);
    const empty = { arrayBuffer: async () => new ArrayBuffer(0) } as Blob;
    await expect(convert(empty, ctors)).rejects.toThrow('录音没有声音数据');
    expect(decodes).not.toHaveBeenCalled();
  });

  it.each(conversions)('%s gives up a decoding that never settles and closes the context', async (_name, convert) => {
    vi.useFakeTimers();
    try {
      const { ctors, close } = constructors('never', [0]);
      const outcome = convert(recording, ctors).then(
        () => 'converted',
        (err: Error) => err.message,
      );
      await vi.advanceTimersByTimeAsync(DECODE_LIMIT_MS - 1);
      expect(close).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(await outcome).toBe('录音解码超时');
      expect(close).toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});

// The realtime answer's player against a recording audio context: chunks are decoded as 16-bit little-endian
// samples, scheduled back to back in arrival order at least 30 ms ahead, and a stop silences every one at once.
import { describe, expect, it, vi } from 'vitest';
import { createPcmPlayer, type PlayerContext } from './pcm-player';

class FakeSource {
  buffer: { duration: number; data: Float32Array } | null = null;
  onended: (() => void) | null = null;
  startedAt: number | null = null;
  stopped = false;
  connect() {
    return undefined;
  }
  start(when: number) {
    this.startedAt = when;
  }
  stop() {
    this.stopped = true;
  }
}

function fakeContext(state = 'running') {
  const sources: FakeSource[] = [];
  const ctx = {
    currentTime: 10,
    state,
    destination: {},
    closed: false,
    resume: vi.fn(async () => {}),
    close: vi.fn(async () => {
      ctx.closed = true;
    }),
    createBuffer: (_channels: number, frames: number, rate: number) => {
      const data = new Float32Array(frames);
      return { duration: frames / rate, getChannelData: () => data, data };
    },
    createBufferSource: () => {
      const s = new FakeSource();
      sources.push(s);
      return s;
    },
  };
  return { ctx, sources, make: () => ctx as unknown as PlayerContext };
}

const b64 = (bytes: number[]) => Buffer.from(bytes).toString('base64');
/** `n` samples of PCM16 silence. */
const samples = (n: number) => b64(new Array(n * 2).fill(0));

describe('createPcmPlayer', () => {
  it('plays three chunks back to back 30 ms after they arrive; start once, idle after the last', () => {
    const { ctx, sources, make } = fakeContext();
    const onStart = vi.fn();
    const onIdle = vi.fn();
    const player = createPcmPlayer({ createContext: make, onStart, onIdle });
    player.pushBase64(samples(2400)); // 100 ms at 24 kHz
    player.pushBase64(samples(4800)); // 200 ms
    ctx.currentTime = 10.05; // still playing the first: the third queues behind the second
    player.pushBase64(samples(2400));
    expect(sources.map((s) => s.startedAt)).toEqual([
      expect.closeTo(10.03, 9),
      expect.closeTo(10.13, 9),
      expect.closeTo(10.33, 9),
    ]);
    expect(onStart).toHaveBeenCalledTimes(1);
    sources[0].onended?.();
    sources[1].onended?.();
    expect(onIdle).not.toHaveBeenCalled();
    sources[2].onended?.();
    expect(onIdle).toHaveBeenCalledTimes(1);
  });

  it('a chunk after a silence starts 30 ms after it arrives, not at the old end', () => {
    const { ctx, sources, make } = fakeContext();
    const player = createPcmPlayer({ createContext: make });
    player.pushBase64(samples(240));
    ctx.currentTime = 20;
    player.pushBase64(samples(240));
    expect(sources[1].startedAt).toBeCloseTo(20.03, 9);
  });

  it('decodes signed little-endian samples; a 5-byte chunk plays 2 samples; under 2 bytes or blank plays none', () => {
    const { sources, make } = fakeContext();
    const player = createPcmPlayer({ createContext: make });
    player.pushBase64(b64([0x00, 0x80, 0xff, 0x7f, 0x01]));
    player.pushBase64(b64([0x01]));
    player.pushBase64('   ');
    expect(sources).toHaveLength(1);
    expect(Array.from(sources[0].buffer!.data)).toEqual([-1, 32767 / 32768]);
  });

  it('resumes a suspended context when it plays', () => {
    const { ctx, make } = fakeContext('suspended');
    createPcmPlayer({ createContext: make }).pushBase64(samples(10));
    expect(ctx.resume).toHaveBeenCalled();
  });

  it('stop silences every scheduled chunk at once, closes the context, goes idle and ignores later chunks', () => {
    const { ctx, sources, make } = fakeContext();
    const onIdle = vi.fn();
    const player = createPcmPlayer({ createContext: make, onIdle });
    player.pushBase64(samples(2400));
    player.pushBase64(samples(2400));
    player.stop();
    expect(sources.every((s) => s.stopped)).toBe(true);
    expect(ctx.closed).toBe(true);
    expect(onIdle).toHaveBeenCalledTimes(1);
    player.pushBase64(samples(2400));
    expect(sources).toHaveLength(2);
    // The stopped sources' own end events add nothing.
    sources[0].onended?.();
    expect(onIdle).toHaveBeenCalledTimes(1);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  type AudioElementLike,
  type BufferSourceLike,
  DECODE_LIMIT_MS,
  ELEMENT_PLAYBACK_FAILED,
  ELEMENT_PLAYBACK_LIMIT_MS,
  END_SLACK_MS,
  type PlaybackEnv,
  type SpeechContextLike,
  SpeechPlayback,
} from './playback';

class FakeSource implements BufferSourceLike {
  buffer: unknown = null;
  onended: (() => void) | null = null;
  started = false;
  stopped = false;
  connect() {
    return undefined;
  }
  start() {
    this.started = true;
  }
  // Like a source whose context is suspended: stopping it fires nothing.
  stop() {
    this.stopped = true;
  }
}

class FakeContext implements SpeechContextLike {
  state = 'running';
  destination = {};
  sources: FakeSource[] = [];
  decoded: number[] = [];
  decodeGate: Promise<void> = Promise.resolve();
  failDecode = false;
  resume = vi.fn(async () => {
    this.state = 'running';
  });
  async decodeAudioData(data: ArrayBuffer) {
    this.decoded.push(data.byteLength);
    // Browsers take the buffer over while decoding; the caller's copy becomes empty.
    structuredClone(data, { transfer: [data] });
    await this.decodeGate;
    if (this.failDecode) throw new Error('EncodingError');
    return { length: 1 };
  }
  createBufferSource() {
    const s = new FakeSource();
    this.sources.push(s);
    return s;
  }
}

class FakeElement implements AudioElementLike {
  preload = '';
  src = '';
  attrs = new Map<string, string>();
  listeners = new Map<string, Set<() => void>>();
  playResult: Promise<void> = Promise.resolve();
  paused = false;
  setAttribute(n: string, v: string) {
    this.attrs.set(n, v);
  }
  removeAttribute(n: string) {
    if (n === 'src') this.src = '';
  }
  play() {
    return this.playResult;
  }
  pause() {
    this.paused = true;
  }
  addEventListener(t: string, l: () => void) {
    if (!this.listeners.has(t)) this.listeners.set(t, new Set());
    this.listeners.get(t)?.add(l);
  }
  removeEventListener(t: string, l: () => void) {
    this.listeners.get(t)?.delete(l);
  }
  fire(t: string) {
    for (const l of [...(this.listeners.get(t) ?? [])]) l();
  }
  get listenerCount() {
    return [...this.listeners.values()].reduce((n, s) => n + s.size, 0);
  }
}

let context: FakeContext;
let elements: FakeElement[];
let revoked: string[];
let env: PlaybackEnv & { warn: ReturnType<typeof vi.fn<(...args: unknown[]) => void>> };
let playback: SpeechPlayback;

beforeEach(() => {
  context = new FakeContext();
  elements = [];
  revoked = [];
  env = {
    speechContext: () => context,
    hasWindow: () => true,
    createAudioElement: () => {
      const e = new FakeElement();
      elements.push(e);
      return e;
    },
    createObjectURL: () => 'blob:audio',
    revokeObjectURL: (url) => revoked.push(url),
    warn: vi.fn<(...args: unknown[]) => void>(),
  };
  playback = new SpeechPlayback(env);
});

const flush = () => new Promise((r) => setTimeout(r, 0));
const bytes = () => new Uint8Array([1, 2, 3, 4]).buffer;

describe('Web Audio playback', () => {
  it('decodes a copy, so cached bytes play again', async () => {
    const cached = bytes();
    const first = playback.play(cached);
    await flush();
    context.sources[0].onended?.();
    await first;
    expect(cached.byteLength).toBe(4);
    const second = playback.play(cached);
    await flush();
    context.sources[1].onended?.();
    await second;
    expect(context.decoded).toEqual([4, 4]);
  });

  it('resumes a suspended context before playing', async () => {
    context.state = 'suspended';
    void playback.play(bytes());
    await flush();
    expect(context.resume).toHaveBeenCalled();
    expect(context.sources[0].started).toBe(true);
  });

  it('settles a stopped sound even when stopping fires no "ended"', async () => {
    const playing = playback.play(bytes());
    await flush();
    playback.stop();
    await expect(playing).resolves.toBeUndefined();
    expect(context.sources[0].stopped).toBe(true);
  });

  it('starting a sound stops the one playing', async () => {
    const first = playback.play(bytes());
    await flush();
    void playback.play(bytes());
    await expect(first).resolves.toBeUndefined();
    expect(context.sources[0].stopped).toBe(true);
  });

  it('stays silent when stopped while still decoding', async () => {
    let open!: () => void;
    context.decodeGate = new Promise((r) => (open = r));
    const playing = playback.play(bytes());
    await flush();
    playback.stop();
    open();
    await playing;
    expect(context.sources).toHaveLength(0);
    expect(elements).toHaveLength(0);
  });
});

describe('audio element fallback', () => {
  beforeEach(() => {
    context.failDecode = true;
  });

  it('falls back with a warning and settles on "ended", cleaning up', async () => {
    const playing = playback.play(bytes());
    await flush();
    expect(env.warn).toHaveBeenCalledWith('[TTS] Web Audio 播放失败，改用 HTMLAudioElement:', expect.any(Error));
    const el = elements[0];
    expect(el.preload).toBe('auto');
    expect(el.attrs.get('playsinline')).toBe('true');
    el.fire('ended');
    await playing;
    expect(revoked).toEqual(['blob:audio']);
    expect(el.listenerCount).toBe(0);
  });

  it('settles a stopped element explicitly: pause never fires "ended"', async () => {
    const playing = playback.play(bytes());
    await flush();
    playback.stop();
    await expect(playing).resolves.toBeUndefined();
    const el = elements[0];
    expect(el.paused).toBe(true);
    expect(el.src).toBe('');
    expect(revoked).toHaveLength(1);
    expect(el.listenerCount).toBe(0);
  });

  it.each<[string, boolean]>([
    ['an error event', false],
    ['a refused start', true],
  ])('fails on %s', async (_name, refused) => {
    const original = env.createAudioElement;
    env.createAudioElement = () => {
      const el = original() as FakeElement;
      if (refused) el.playResult = Promise.reject(new Error('NotAllowedError'));
      return el;
    };
    const playing = playback.play(bytes());
    const check = expect(playing).rejects.toThrow(ELEMENT_PLAYBACK_FAILED);
    await flush();
    if (!refused) elements[0].fire('error');
    await check;
    expect(revoked).toEqual(['blob:audio']);
  });
});

it('warns instead of failing when the audio cannot be woken', async () => {
  env.speechContext = () => {
    throw new Error('no audio');
  };
  await expect(playback.unlock()).resolves.toBeUndefined();
  expect(env.warn).toHaveBeenCalledWith('[TTS] 浏览器音频通道唤醒失败，将在播放时尝试备用路径:', expect.any(Error));
});

describe('a playback that would never end', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a sound whose "ended" never comes is stopped after its length and the slack', async () => {
    context.decodeAudioData = async () => ({ length: 1, duration: 1.5 });
    let settled = false;
    const playing = playback.play(new ArrayBuffer(8)).then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(1500 + END_SLACK_MS - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await playing;
    expect(context.sources[0].stopped).toBe(true);
  });

  it('a decode that never settles gives up and falls back to the audio element, which is bounded too', async () => {
    context.decodeGate = new Promise(() => undefined);
    let settled = false;
    const playing = playback.play(new ArrayBuffer(8)).then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(DECODE_LIMIT_MS);
    expect(env.warn).toHaveBeenCalledWith('[TTS] Web Audio 播放失败，改用 HTMLAudioElement:', expect.any(Error));
    expect(elements).toHaveLength(1);
    // The element's "ended" never comes either.
    await vi.advanceTimersByTimeAsync(ELEMENT_PLAYBACK_LIMIT_MS - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await playing;
    expect(elements[0].paused).toBe(true);
    expect(elements[0].listenerCount).toBe(0);
  });
});

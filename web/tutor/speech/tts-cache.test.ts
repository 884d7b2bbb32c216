import { describe, expect, it, vi } from 'vitest';
import { TTS_CACHE_MAX_TEXT, TtsCache, ttsCacheKey } from './tts-cache';

const opts = { voice: '', persona: '小穗', instruction: 'i', courseId: 'c1' };

function setup() {
  let clock = 0;
  const synthesize = vi.fn(async (text: string) => new TextEncoder().encode(text).buffer as ArrayBuffer);
  const cache = new TtsCache(synthesize, () => ++clock);
  return { cache, synthesize };
}

it('keys by course, persona, voice, instruction and normalised text', () => {
  expect(ttsCacheKey('  a  b ', opts)).toBe(JSON.stringify(['c1', '小穗', '', 'i', 'a b']));
  expect(ttsCacheKey('x', {})).toBe(JSON.stringify(['', '', '', '', 'x']));
});

describe('TtsCache', () => {
  it('synthesises the same text once, also while the first synthesis runs', async () => {
    const { cache, synthesize } = setup();
    const first = cache.get('你好 呀', opts);
    const second = cache.get(' 你好   呀 ', opts);
    expect(second).toBe(first);
    await first;
    await cache.get('你好 呀', opts);
    expect(synthesize).toHaveBeenCalledTimes(1);
    expect(synthesize).toHaveBeenCalledWith('你好 呀', opts);
    await cache.get('你好 呀', { ...opts, persona: '小澄' });
    expect(synthesize).toHaveBeenCalledTimes(2);
  });

  it('evicts the least recently used entry at the 33rd text', async () => {
    const { cache, synthesize } = setup();
    for (let i = 0; i < 32; i++) await cache.get(`text ${i}`, opts);
    await cache.get('text 0', opts); // used again: now the newest
    await cache.get('text 32', opts);
    expect(cache.size).toBe(32);
    expect(cache.has('text 0', opts)).toBe(true);
    expect(cache.has('text 1', opts)).toBe(false);
    expect(cache.has('text 2', opts)).toBe(true);
    expect(synthesize).toHaveBeenCalledTimes(33);
  });

  it('breaks ties of the same millisecond by order of use', async () => {
    const synthesize = vi.fn(async () => new ArrayBuffer(1));
    const cache = new TtsCache(synthesize, () => 7);
    for (let i = 0; i < 32; i++) await cache.get(`t${i}`, opts);
    await cache.get('t0', opts);
    await cache.get('t32', opts);
    expect(cache.has('t0', opts)).toBe(true);
    expect(cache.has('t1', opts)).toBe(false);
  });

  it('forgets a failed synthesis so the text is asked for again', async () => {
    const synthesize = vi.fn().mockRejectedValueOnce(new Error('busy')).mockResolvedValue(new ArrayBuffer(2));
    const cache = new TtsCache(synthesize);
    await expect(cache.get('hello', opts)).rejects.toThrow('busy');
    expect(cache.size).toBe(0);
    await expect(cache.get('hello', opts)).resolves.toHaveProperty('byteLength', 2);
    expect(synthesize).toHaveBeenCalledTimes(2);
  });

  it('does not cache texts over the limit', async () => {
    const { cache, synthesize } = setup();
    const long = 'a'.repeat(TTS_CACHE_MAX_TEXT + 1);
    await cache.get(long, opts);
    await cache.get(long, opts);
    expect(synthesize).toHaveBeenCalledTimes(2);
    expect(cache.size).toBe(0);
    await cache.get('a'.repeat(TTS_CACHE_MAX_TEXT), opts);
    expect(cache.size).toBe(1);
  });
});

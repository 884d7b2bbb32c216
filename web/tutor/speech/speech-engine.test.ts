import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SKIPPED_SENTENCE_WARNING, SpeechEngine, type SpeechPlaybackLike, speechOptionsFor } from './speech-engine';
import type { SpeechOptions } from './tts-cache';
import { voiceProfiles } from '../personas';

const PLAY_MS = 1000;
const text = (bytes: ArrayBuffer) => new TextDecoder().decode(bytes);

/** Plays for a second per sound; starting a sound stops the one playing, as the real playback does. */
class FakePlayback implements SpeechPlaybackLike {
  log: string[] = [];
  private current: { finish: (how: string) => void } | null = null;
  unlock = vi.fn(async () => {});

  play(bytes: ArrayBuffer): Promise<void> {
    this.stop();
    const said = text(bytes);
    this.log.push(`start ${said}`);
    return new Promise((resolve) => {
      const handle = setTimeout(() => sound.finish('end'), PLAY_MS);
      const sound = {
        finish: (how: string) => {
          clearTimeout(handle);
          if (this.current === sound) this.current = null;
          this.log.push(`${how} ${said}`);
          resolve();
        },
      };
      this.current = sound;
    });
  }

  stop(): void {
    this.current?.finish('stop');
  }
}

let playback: FakePlayback;
let synthesize: ReturnType<typeof vi.fn<(t: string, o: SpeechOptions) => Promise<ArrayBuffer>>>;
let delays: Record<string, number>;
let warn: ReturnType<typeof vi.fn<(...args: unknown[]) => void>>;
let engine: SpeechEngine;

beforeEach(() => {
  vi.useFakeTimers();
  playback = new FakePlayback();
  delays = {};
  synthesize = vi.fn(
    (t: string) =>
      new Promise<ArrayBuffer>((resolve) =>
        setTimeout(() => resolve(new TextEncoder().encode(t).buffer as ArrayBuffer), delays[t] ?? 100),
      ),
  );
  warn = vi.fn<(...args: unknown[]) => void>();
  engine = new SpeechEngine({ synthesize, playback, warn, now: () => Date.now() });
});
afterEach(() => vi.useRealTimers());

const run = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const started = () => playback.log.filter((l) => l.startsWith('start ')).map((l) => l.slice(6));

describe('speech queue', () => {
  it('speaks the first sentence while the answer still streams, then the rest at finish', async () => {
    const queue = engine.createSpeechQueue('小澄', 'c1');
    queue.push('你好，小朋友。我们');
    await run(100);
    expect(started()).toEqual(['你好，小朋友。']);
    queue.push('一起来算');
    const done = queue.finish('一算吧');
    await run(5000);
    expect(started()).toEqual(['你好，小朋友。', '我们一起来算一算吧']);
    await expect(done).resolves.toBeUndefined();
    expect(synthesize).toHaveBeenCalledWith('你好，小朋友。', speechOptionsFor('小澄', 'c1'));
    expect(speechOptionsFor('小澄', 'c1')).toEqual({
      voice: '',
      persona: '小澄',
      instruction: voiceProfiles['小澄'].instruction,
      courseId: 'c1',
    });
  });

  it('keeps a decimal number whole when its "." ends one delta', async () => {
    const queue = engine.createSpeechQueue('小穗');
    queue.push('The answer is 3.');
    queue.push('14 exactly. Then');
    const done = queue.finish(' we stop.');
    await run(10_000);
    await done;
    expect(started()).toEqual(['The answer is 3.14 exactly.', 'Then we stop.']);
  });

  it('starts the next synthesis only once the previous sentence has played', async () => {
    const queue = engine.createSpeechQueue('小穗');
    queue.push('第一句。第二句。');
    await run(100);
    expect(synthesize).toHaveBeenCalledTimes(1);
    await run(PLAY_MS - 1);
    expect(synthesize).toHaveBeenCalledTimes(1);
    await run(1);
    expect(synthesize).toHaveBeenCalledTimes(2);
  });

  it('skips a first sentence slower than 6000 ms but waits up to 8000 ms for later ones', async () => {
    delays = { '慢的第一句。': 6500, '慢的第二句。': 7500 };
    const queue = engine.createSpeechQueue('小穗');
    queue.push('慢的第一句。慢的第二句。');
    const done = queue.finish();
    await run(6000);
    const late = expect.objectContaining({ message: '云端语音合成超过 6000ms' });
    expect(warn).toHaveBeenCalledWith(SKIPPED_SENTENCE_WARNING, late);
    expect(started()).toEqual([]);
    await run(7500);
    expect(started()).toEqual(['慢的第二句。']);
    await run(PLAY_MS);
    await done;
    // The late first synthesis went on and is in the cache.
    expect(engine.cache.has('慢的第一句。', speechOptionsFor('小穗'))).toBe(true);
  });

  it('skips a failed synthesis and goes on', async () => {
    synthesize.mockImplementationOnce(() => Promise.reject(new Error('busy')));
    const queue = engine.createSpeechQueue('小穗');
    queue.push('坏掉的一句。好的一句。');
    const done = queue.finish();
    await run(5000);
    await done;
    expect(started()).toEqual(['好的一句。']);
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it('does not speak pieces without words', async () => {
    const queue = engine.createSpeechQueue('小穗');
    queue.push('。！好的。');
    const done = queue.finish('嗯');
    await run(5000);
    await done;
    expect(synthesize.mock.calls.map((c) => c[0])).toEqual(['好的。']);
  });

  it('queues the buffer and the last text as one unsplit piece at finish', async () => {
    const queue = engine.createSpeechQueue('小穗');
    queue.push('先这样');
    const done = queue.finish('。再那样。最后');
    await run(5000);
    await done;
    expect(started()).toEqual(['先这样。再那样。最后']);
  });

  it('silences at once on cancel, settles done, and queues nothing afterwards', async () => {
    const queue = engine.createSpeechQueue('小穗');
    queue.push('第一句。第二句。');
    await run(500);
    queue.cancel();
    expect(playback.log).toEqual(['start 第一句。', 'stop 第一句。']);
    await expect(queue.done).resolves.toBeUndefined();
    queue.push('又一句。');
    await queue.finish('再一句。');
    await run(5000);
    expect(started()).toEqual(['第一句。']);
    expect(engine.activeQueue).toBeNull();
  });

  it('does not start a sentence whose synthesis comes back after the cancel', async () => {
    delays = { '慢慢合成。': 2000 };
    const queue = engine.createSpeechQueue('小穗');
    queue.push('慢慢合成。');
    await run(1000);
    queue.cancel();
    await run(5000);
    expect(started()).toEqual([]);
  });

  it('keeps at most one active queue', async () => {
    const first = engine.createSpeechQueue('小穗');
    first.push('旧的回答。还有');
    await run(200);
    const second = engine.createSpeechQueue('小澄');
    await expect(first.done).resolves.toBeUndefined();
    expect(engine.activeQueue).toBe(second);
    second.push('新的回答。');
    await run(5000);
    expect(started()).toEqual(['旧的回答。', '新的回答。']);
    expect(playback.log).toContain('stop 旧的回答。');
    engine.stopSpeechAudio();
    expect(engine.activeQueue).toBeNull();
  });

  it('synthesises a sentence said twice once', async () => {
    const queue = engine.createSpeechQueue('小穗');
    queue.push('再说一遍。再说一遍。');
    const done = queue.finish();
    await run(5000);
    await done;
    expect(started()).toEqual(['再说一遍。', '再说一遍。']);
    expect(synthesize).toHaveBeenCalledTimes(1);
  });
});

describe('replay and prefetch', () => {
  it('a replay interrupts the queue, which goes on with its next sentence and stops the replay in turn', async () => {
    const queue = engine.createSpeechQueue('小穗');
    queue.push('队列第一句。队列第二句。');
    await run(300);
    const replay = engine.replaySpeech('小穗', 'Say it again please');
    await run(100);
    expect(playback.log.slice(0, 3)).toEqual(['start 队列第一句。', 'stop 队列第一句。', 'start Say it again please']);
    await run(100);
    expect(playback.log.slice(3)).toEqual(['stop Say it again please', 'start 队列第二句。']);
    await replay;
  });

  it('a replay whose audio arrives after all speech was stopped stays silent', async () => {
    delays = { 'Slow replay': 2000 };
    const replay = engine.replaySpeech('小穗', 'Slow replay');
    await run(1000);
    engine.stopSpeechAudio();
    await run(2000);
    await replay;
    expect(started()).toEqual([]);
  });

  it('a prefetched text replays without a new synthesis', async () => {
    engine.prefetchSpeech('小澄', '  Good   morning ', 'c1');
    engine.prefetchSpeech('小澄', '。', 'c1');
    await run(200);
    const replay = engine.replaySpeech('小澄', 'Good morning', 'c1');
    await run(PLAY_MS + 10);
    await replay;
    expect(synthesize).toHaveBeenCalledTimes(1);
    expect(started()).toEqual(['Good morning']);
  });
});

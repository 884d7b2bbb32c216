// The front end's speech: voice options per persona, the synthesis cache, the one playback and the one
// active queue. One engine lives as long as the loaded front end and is shared by every lesson page.
import { voiceProfileFor } from '../personas';
import { type TimerApi, windowTimers, withTimeLimit } from '../timing';
import { isSpeakable, normalizeSpeechText } from './sentences';
import { type SpeechQueue, StreamingSpeechQueue } from './speech-queue';
import { type SpeechOptions, type Synthesize, TtsCache } from './tts-cache';

export const REPLAY_LIMIT_MS = 8000;
export const SKIPPED_SENTENCE_WARNING = '[TTS] 云端语音合成失败，已跳过本地系统音兜底:';

export interface SpeechPlaybackLike {
  play(bytes: ArrayBuffer): Promise<void>;
  stop(): void;
  unlock(): Promise<void>;
}

export interface SpeechEngineDeps {
  synthesize: Synthesize;
  playback: SpeechPlaybackLike;
  timers?: TimerApi;
  now?: () => number;
  warn?: (...args: unknown[]) => void;
}

/** Every synthesis carries an empty voice name, the persona, its voice instruction and the course id. */
export function speechOptionsFor(persona: string, courseId = ''): SpeechOptions {
  return { voice: '', persona, instruction: voiceProfileFor(persona).instruction, courseId };
}

export class SpeechEngine {
  readonly cache: TtsCache;
  private readonly timers: TimerApi;
  private readonly warn: (...args: unknown[]) => void;
  private active: SpeechQueue | null = null;
  // Counts stopSpeechAudio calls: speech whose audio was still being fetched at a stop stays silent.
  private stops = 0;

  constructor(private readonly deps: SpeechEngineDeps) {
    this.cache = new TtsCache(deps.synthesize, deps.now ?? Date.now);
    this.timers = deps.timers ?? windowTimers;
    this.warn = deps.warn ?? ((...args) => console.warn(...args));
  }

  /** A new queue for one answer; it silences all speech first and becomes the only active queue. */
  createSpeechQueue(persona: string, courseId = ''): SpeechQueue {
    this.stopSpeechAudio();
    const options = speechOptionsFor(persona, courseId);
    const queue: SpeechQueue = new StreamingSpeechQueue({
      speak: (text, limit, stillWanted) => this.speakWithLimit(text, options, limit, stillWanted),
      stopSound: () => this.deps.playback.stop(),
      onEnd: () => {
        if (this.active === queue) this.active = null;
      },
    });
    this.active = queue;
    return queue;
  }

  get activeQueue(): SpeechQueue | null {
    return this.active;
  }

  /** Cancels the active queue, if any, stops the sound that is playing and drops speech still being fetched. */
  stopSpeechAudio(): void {
    this.stops++;
    const queue = this.active;
    this.active = null;
    queue?.cancel();
    this.deps.playback.stop();
  }

  unlockSpeechAudio(): Promise<void> {
    return this.deps.playback.unlock();
  }

  /** Speaks one text in the persona's voice; settles after playback or after a skipped failure. */
  replaySpeech(persona: string, text: string, courseId = ''): Promise<void> {
    return this.speakWithLimit(text, speechOptionsFor(persona, courseId), REPLAY_LIMIT_MS);
  }

  /** Fills the cache with a text's audio without playing it; failures are ignored. */
  prefetchSpeech(persona: string, text: string, courseId = ''): void {
    const normalized = normalizeSpeechText(text);
    if (!isSpeakable(normalized)) return;
    this.cache.get(normalized, speechOptionsFor(persona, courseId)).catch(() => {});
  }

  /**
   * Synthesises (through the cache) within `limitMs` and plays. Any failure is a console warning and the
   * text is skipped; a synthesis that outlives the limit goes on and stays in the cache when it succeeds.
   */
  async speakWithLimit(
    text: string,
    options: SpeechOptions,
    limitMs: number,
    stillWanted: () => boolean = () => true,
  ): Promise<void> {
    if (text.trim() === '') return;
    const stopsAtStart = this.stops;
    try {
      const audio = this.cache.get(text, options);
      audio.catch(() => {});
      const bytes = await withTimeLimit(audio, limitMs, `云端语音合成超过 ${limitMs}ms`, this.timers);
      if (!stillWanted() || this.stops !== stopsAtStart) return;
      await this.deps.playback.play(bytes);
    } catch (err) {
      this.warn(SKIPPED_SENTENCE_WARNING, err);
    }
  }
}

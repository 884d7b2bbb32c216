// Playback of synthesised speech: one sound at a time for the whole front end. Web Audio first (through
// the shared speech audio context, created at first use and never closed), an audio element when that
// fails. Stopping a sound settles its playback at once: a stopped element never fires "ended", and a
// stopped sentence counts as ended so its queue can go on.

export interface BufferSourceLike {
  buffer: unknown;
  onended: (() => void) | null;
  connect(destination: unknown): unknown;
  start(): void;
  stop(): void;
}

export interface SpeechContextLike {
  readonly state: string;
  readonly destination: unknown;
  resume(): Promise<void>;
  decodeAudioData(data: ArrayBuffer): Promise<unknown>;
  createBufferSource(): BufferSourceLike;
}

export interface AudioElementLike {
  preload: string;
  src: string;
  setAttribute(name: string, value: string): void;
  removeAttribute(name: string): void;
  play(): Promise<void>;
  pause(): void;
  addEventListener(type: 'ended' | 'error', listener: () => void): void;
  removeEventListener(type: 'ended' | 'error', listener: () => void): void;
}

export interface PlaybackEnv {
  /** The shared speech audio context; throws when the browser has none. */
  speechContext(): SpeechContextLike;
  hasWindow(): boolean;
  createAudioElement(): AudioElementLike;
  createObjectURL(blob: Blob): string;
  revokeObjectURL(url: string): void;
  warn(...args: unknown[]): void;
}

export const ELEMENT_PLAYBACK_FAILED = 'HTMLAudioElement 播放失败';
export const DECODE_TIMEOUT_TEXT = '语音解码超时';

// Playback is bounded in time: a decode or an end event that never comes must not hold the speech queue
// (and every later answer) for good. A decode gets this long; a decoded sound its own length and this slack;
// an audio element, whose length is not known up front, this long in all.
export const DECODE_LIMIT_MS = 5000;
export const END_SLACK_MS = 2000;
export const ELEMENT_PLAYBACK_LIMIT_MS = 60_000;

/** Settles with the promise, or rejects with `text` once `ms` have passed first. */
function withinTime<T>(work: Promise<T>, ms: number, text: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(text)), ms);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (err: unknown) => {
        clearTimeout(timer);
        reject(err);
      },
    );
  });
}

interface PlayingSound {
  stop(): void;
}

export class SpeechPlayback {
  private current: PlayingSound | null = null;
  // Every stop starts a new generation; a playback that was still decoding when it was stopped stays silent.
  private generation = 0;

  constructor(private readonly env: PlaybackEnv) {}

  /** Stops the sound that is playing, if any, and settles its playback. */
  stop(): void {
    this.generation++;
    const sound = this.current;
    this.current = null;
    sound?.stop();
  }

  /** Plays audio bytes until they end or are stopped. The bytes are left intact: they may sit in the cache. */
  async play(bytes: ArrayBuffer): Promise<void> {
    this.stop();
    const generation = this.generation;
    try {
      await this.playWithWebAudio(bytes, generation);
    } catch (err) {
      if (generation !== this.generation) return;
      this.env.warn('[TTS] Web Audio 播放失败，改用 HTMLAudioElement:', err);
      await this.playWithAudioElement(bytes, generation);
    }
  }

  /** Resumes the shared speech audio context during a user gesture, so that later playback may start. */
  async unlock(): Promise<void> {
    if (!this.env.hasWindow()) return;
    try {
      const context = this.env.speechContext();
      if (context.state === 'suspended') await context.resume();
    } catch (err) {
      this.env.warn('[TTS] 浏览器音频通道唤醒失败，将在播放时尝试备用路径:', err);
    }
  }

  private async playWithWebAudio(bytes: ArrayBuffer, generation: number): Promise<void> {
    const context = this.env.speechContext();
    if (context.state === 'suspended') await context.resume();
    // Decoding takes over (detaches) the buffer it is given; the cached original has to stay playable.
    const buffer = await withinTime(context.decodeAudioData(bytes.slice(0)), DECODE_LIMIT_MS, DECODE_TIMEOUT_TEXT);
    if (generation !== this.generation) return;
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    const seconds = (buffer as { duration?: unknown } | null)?.duration;
    const endLimitMs = (typeof seconds === 'number' && Number.isFinite(seconds) ? seconds * 1000 : 0) + END_SLACK_MS;
    await new Promise<void>((resolve, reject) => {
      let done = false;
      let endTimer: ReturnType<typeof setTimeout> | null = null;
      const finish = () => {
        if (done) return;
        done = true;
        if (endTimer !== null) clearTimeout(endTimer);
        source.onended = null;
        if (this.current === sound) this.current = null;
        resolve();
      };
      const sound: PlayingSound = {
        stop: () => {
          try {
            source.stop();
          } catch {
            /* already stopped */
          }
          finish();
        },
      };
      source.onended = finish;
      try {
        source.start();
      } catch (err) {
        done = true;
        source.onended = null;
        reject(err);
        return;
      }
      this.current = sound;
      // An "ended" that never comes: the sound is over by its length, so it is stopped and counts as ended.
      endTimer = setTimeout(() => sound.stop(), endLimitMs);
    });
  }

  private playWithAudioElement(bytes: ArrayBuffer, generation: number): Promise<void> {
    if (generation !== this.generation) return Promise.resolve();
    const url = this.env.createObjectURL(new Blob([bytes], { type: 'audio/mpeg' }));
    const element = this.env.createAudioElement();
    element.preload = 'auto';
    element.setAttribute('playsinline', 'true');
    element.src = url;
    return new Promise<void>((resolve, reject) => {
      let done = false;
      let limitTimer: ReturnType<typeof setTimeout> | null = null;
      const settle = (err?: Error) => {
        if (done) return;
        done = true;
        if (limitTimer !== null) clearTimeout(limitTimer);
        element.removeEventListener('ended', onEnded);
        element.removeEventListener('error', onError);
        if (this.current === sound) this.current = null;
        this.env.revokeObjectURL(url);
        if (err) reject(err);
        else resolve();
      };
      const onEnded = () => settle();
      const onError = () => settle(new Error(ELEMENT_PLAYBACK_FAILED));
      const sound: PlayingSound = {
        stop: () => {
          try {
            element.pause();
            element.removeAttribute('src');
          } catch {
            /* nothing left to stop */
          }
          settle();
        },
      };
      element.addEventListener('ended', onEnded);
      element.addEventListener('error', onError);
      this.current = sound;
      limitTimer = setTimeout(() => sound.stop(), ELEMENT_PLAYBACK_LIMIT_MS);
      let started: Promise<void>;
      try {
        started = element.play();
      } catch {
        settle(new Error(ELEMENT_PLAYBACK_FAILED));
        return;
      }
      Promise.resolve(started).catch(() => settle(new Error(ELEMENT_PLAYBACK_FAILED)));
    });
  }
}

type AudioContextConstructor = new () => AudioContext;

/** The browser's playback environment; the speech audio context is made on first use and kept. */
export function browserPlaybackEnv(): PlaybackEnv {
  let context: AudioContext | null = null;
  return {
    speechContext() {
      if (context) return context as unknown as SpeechContextLike;
      const w = window as unknown as {
        AudioContext?: AudioContextConstructor;
        webkitAudioContext?: AudioContextConstructor;
      };
      const Ctor = w.AudioContext ?? w.webkitAudioContext;
      if (!Ctor) throw new Error('浏览器不支持 Web Audio');
      context = new Ctor();
      return context as unknown as SpeechContextLike;
    },
    hasWindow: () => typeof window !== 'undefined',
    createAudioElement: () => document.createElement('audio'),
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
    warn: (...args) => console.warn(...args),
  };
}

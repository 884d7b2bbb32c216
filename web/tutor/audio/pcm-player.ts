// The player of a realtime answer's voice: 16-bit mono PCM chunks, as Base64 text, played back to back in the
// order they arrive, each scheduled the moment it comes in, so the answer sounds while it still streams.
import { base64ToBytes } from './base64';
import { pcm16ToFloat } from './resample';

export const REALTIME_PLAYBACK_RATE = 24_000;
/** Head room before a chunk that arrives when nothing is queued, so its first samples are not cut. */
export const PLAYBACK_LEAD_S = 0.03;

export interface PcmPlayer {
  pushBase64(chunk: string): void;
  stop(): void;
}

interface PlayerSource {
  buffer: unknown;
  onended: (() => void) | null;
  connect(to: unknown): unknown;
  start(when: number): void;
  stop(): void;
}

interface PlayerBuffer {
  readonly duration: number;
  getChannelData(channel: number): Float32Array;
}

/** The part of an AudioContext the player uses; tests hand in their own. */
export interface PlayerContext {
  readonly currentTime: number;
  readonly state: string;
  readonly destination: unknown;
  createBuffer(channels: number, frames: number, rate: number): PlayerBuffer;
  createBufferSource(): PlayerSource;
  resume(): Promise<void>;
  close(): Promise<void>;
}

export interface PcmPlayerOptions {
  sampleRate?: number;
  /** Once, when the first chunk is played. */
  onStart?: () => void;
  /** Whenever nothing is scheduled any more, and on stop. */
  onIdle?: () => void;
  /** Makes the player's own audio context. */
  createContext?: () => PlayerContext;
}

function browserContext(): PlayerContext {
  const g = globalThis as unknown as Record<string, unknown>;
  const Ctor = (g.AudioContext ?? g.webkitAudioContext) as (new () => PlayerContext) | undefined;
  if (!Ctor) throw new Error('此浏览器不支持 Web Audio');
  return new Ctor();
}

export function createPcmPlayer(options: PcmPlayerOptions = {}): PcmPlayer {
  const rate = options.sampleRate ?? REALTIME_PLAYBACK_RATE;
  const context = (options.createContext ?? browserContext)();
  const scheduled = new Set<PlayerSource>();
  let nextStart = 0;
  let stopped = false;
  let started = false;

  return {
    pushBase64(chunk: string) {
      if (stopped || chunk.trim() === '') return;
      const bytes = base64ToBytes(chunk);
      if (bytes.length < 2) return;
      const samples = pcm16ToFloat(bytes);
      const buffer = context.createBuffer(1, samples.length, rate);
      buffer.getChannelData(0).set(samples);
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(context.destination);
      source.onended = () => {
        if (!scheduled.delete(source)) return;
        if (scheduled.size === 0 && !stopped) options.onIdle?.();
      };
      scheduled.add(source);
      if (!started) {
        started = true;
        options.onStart?.();
      }
      if (context.state === 'suspended') context.resume().catch(() => {});
      const at = Math.max(context.currentTime + PLAYBACK_LEAD_S, nextStart);
      source.start(at);
      nextStart = at + buffer.duration;
    },
    stop() {
      if (stopped) return;
      stopped = true;
      for (const source of scheduled) {
        try {
          source.stop();
        } catch {
          /* not started or already over */
        }
      }
      scheduled.clear();
      context.close().catch(() => {});
      options.onIdle?.();
    },
  };
}

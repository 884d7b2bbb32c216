// Synthesised speech by course, persona, voice, instruction and text: at most 32 entries, the least
// recently used evicted. Entries hold the synthesis promise, so two requests for one text share one
// synthesis; a failed synthesis leaves no entry behind.
import { normalizeSpeechText } from './sentences';

export interface SpeechOptions {
  voice?: string;
  persona?: string;
  instruction?: string;
  courseId?: string;
}

export type Synthesize = (text: string, options: SpeechOptions) => Promise<ArrayBuffer>;

export const TTS_CACHE_LIMIT = 32;
/** Longer texts (UTF-16 units, after normalising) are synthesised without the cache. */
export const TTS_CACHE_MAX_TEXT = 1200;

export function ttsCacheKey(text: string, options: SpeechOptions): string {
  return JSON.stringify([
    options.courseId ?? '',
    options.persona ?? '',
    options.voice ?? '',
    options.instruction ?? '',
    normalizeSpeechText(text),
  ]);
}

interface TtsCacheEntry {
  lastUsed: number;
  promise: Promise<ArrayBuffer>;
}

export class TtsCache {
  private readonly entries = new Map<string, TtsCacheEntry>();

  constructor(
    private readonly synthesize: Synthesize,
    private readonly now: () => number = Date.now,
    private readonly limit = TTS_CACHE_LIMIT,
  ) {}

  get size(): number {
    return this.entries.size;
  }

  has(text: string, options: SpeechOptions): boolean {
    return this.entries.has(ttsCacheKey(text, options));
  }

  /** The audio of the normalised text, from the cache when it holds it. */
  get(text: string, options: SpeechOptions): Promise<ArrayBuffer> {
    const normalized = normalizeSpeechText(text);
    if (normalized === '' || normalized.length > TTS_CACHE_MAX_TEXT) return this.call(normalized, options);
    const key = ttsCacheKey(normalized, options);
    const hit = this.entries.get(key);
    if (hit) {
      hit.lastUsed = this.now();
      // Moved to the end so that entries used within the same millisecond still leave in order of use.
      this.entries.delete(key);
      this.entries.set(key, hit);
      return hit.promise;
    }
    const entry: TtsCacheEntry = { lastUsed: this.now(), promise: Promise.resolve(new ArrayBuffer(0)) };
    entry.promise = this.call(normalized, options).catch((err: unknown) => {
      if (this.entries.get(key) === entry) this.entries.delete(key);
      throw err;
    });
    this.entries.set(key, entry);
    this.evict();
    return entry.promise;
  }

  // A synthesiser that throws at once fails like one that rejects.
  private call(text: string, options: SpeechOptions): Promise<ArrayBuffer> {
    try {
      return this.synthesize(text, options);
    } catch (err) {
      return Promise.reject(err);
    }
  }

  private evict(): void {
    const excess = this.entries.size - this.limit;
    if (excess <= 0) return;
    const oldest = [...this.entries.entries()].sort((a, b) => a[1].lastUsed - b[1].lastUsed).slice(0, excess);
    for (const [key] of oldest) this.entries.delete(key);
  }
}

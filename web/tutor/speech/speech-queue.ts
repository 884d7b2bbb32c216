// The streaming speech of one text answer: deltas are cut into sentences as they arrive and spoken one
// after another, so speech starts with the first complete sentence while the answer is still streaming.
import { isSpeakable, normalizeSpeechText, splitSentences } from './sentences';

export const FIRST_SENTENCE_LIMIT_MS = 6000;
export const LATER_SENTENCE_LIMIT_MS = 8000;

/**
 * Speaks one sentence within a synthesis time limit and never rejects. `stillWanted` is asked once the audio
 * is there: a sentence whose queue was cancelled during its synthesis must not start playing.
 */
export type SpeakSentence = (text: string, limitMs: number, stillWanted: () => boolean) => Promise<void>;

export interface SpeechQueue {
  push(delta: string): void;
  finish(last?: string): Promise<void>;
  cancel(): void;
  readonly done: Promise<void>;
}

export interface SpeechQueueHooks {
  speak: SpeakSentence;
  /** Silences the sound that is playing. */
  stopSound: () => void;
  /** The queue has ended (spoken out or cancelled) and is no longer the active one. */
  onEnd: () => void;
}

export class StreamingSpeechQueue implements SpeechQueue {
  readonly done: Promise<void>;
  private resolveDone!: () => void;
  private buffer = '';
  private waiting: string[] = [];
  private playing = false;
  private finished = false;
  private cancelled = false;
  private ended = false;
  private taken = 0;

  constructor(private readonly hooks: SpeechQueueHooks) {
    this.done = new Promise<void>((resolve) => {
      this.resolveDone = resolve;
    });
  }

  push(delta: string): void {
    if (this.cancelled || this.finished || !delta) return;
    this.buffer += delta;
    const { sentences, rest } = splitSentences(this.buffer, true);
    this.buffer = rest;
    for (const sentence of sentences) this.enqueue(sentence);
  }

  /** Speaks what is left, together with `last`, as one piece; settles when everything was spoken or skipped. */
  finish(last = ''): Promise<void> {
    if (this.cancelled || this.finished) return this.done;
    this.buffer += last;
    const piece = this.buffer.trim();
    this.buffer = '';
    this.finished = true;
    if (piece !== '') this.enqueue(piece);
    this.checkEnd();
    return this.done;
  }

  cancel(): void {
    if (this.cancelled) return;
    this.cancelled = true;
    this.buffer = '';
    this.waiting = [];
    this.end();
    this.hooks.stopSound();
  }

  private enqueue(text: string): void {
    const normalized = normalizeSpeechText(text);
    if (!isSpeakable(normalized)) return;
    this.waiting.push(normalized);
    void this.runSpeaker();
  }

  private async runSpeaker(): Promise<void> {
    if (this.playing) return;
    this.playing = true;
    while (!this.cancelled && this.waiting.length > 0) {
      const sentence = this.waiting.shift() as string;
      const limit = this.taken === 0 ? FIRST_SENTENCE_LIMIT_MS : LATER_SENTENCE_LIMIT_MS;
      this.taken++;
      await this.hooks.speak(sentence, limit, () => !this.cancelled);
    }
    this.playing = false;
    this.checkEnd();
  }

  private checkEnd(): void {
    if ((this.cancelled || this.finished) && !this.playing && this.waiting.length === 0) this.end();
  }

  private end(): void {
    if (this.ended) return;
    this.ended = true;
    this.hooks.onEnd();
    this.resolveDone();
  }
}

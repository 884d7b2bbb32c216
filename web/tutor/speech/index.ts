// The front end's one speech engine, wired to the cloud and the browser's audio. Pages import these.
import { SpeechEngine } from './speech-engine';
import { SpeechPlayback, browserPlaybackEnv } from './playback';
import { synthesizeSpeech } from './synthesize';
import type { SpeechQueue } from './speech-queue';

export type { SpeechQueue };

const engine = new SpeechEngine({ synthesize: synthesizeSpeech, playback: new SpeechPlayback(browserPlaybackEnv()) });

export const createSpeechQueue = (persona: string, courseId = ''): SpeechQueue =>
  engine.createSpeechQueue(persona, courseId);
export const stopSpeechAudio = (): void => engine.stopSpeechAudio();
export const unlockSpeechAudio = (): Promise<void> => engine.unlockSpeechAudio();
export const replaySpeech = (persona: string, text: string, courseId = ''): Promise<void> =>
  engine.replaySpeech(persona, text, courseId);
export const prefetchSpeech = (persona: string, text: string, courseId = ''): void =>
  engine.prefetchSpeech(persona, text, courseId);

// The browser half of the talk recording's conversions: decoding with Web Audio, then the 16 kHz mono WAV
// for recognition and the 24 kHz mono PCM text for the realtime connection. The arithmetic is in resample.ts
// and wav.ts; here are only the audio contexts.
import { arrayBufferToBase64 } from '../../core/bridge';
import { REALTIME_PCM_RATE, downmixToMono, linearResample, pcm16ToFloat, renderFrameCount } from './resample';
import { TALK_WAV_RATE, encodeWav, floatToPcm16, readMonoPcm16Wav } from './wav';

interface DecodedAudio {
  readonly duration: number;
  readonly sampleRate: number;
  readonly numberOfChannels: number;
  getChannelData(channel: number): Float32Array;
}

interface DecodingContext {
  decodeAudioData(data: ArrayBuffer): Promise<DecodedAudio>;
  close?: () => Promise<void>;
}

interface RenderingContext {
  readonly destination: unknown;
  createBufferSource(): { buffer: unknown; connect(to: unknown): unknown; start(when?: number): void };
  startRendering(): Promise<DecodedAudio>;
}

/** The audio constructors the conversions use; tests hand in their own. */
export interface AudioConstructors {
  audioContext: (new () => DecodingContext) | undefined;
  offlineContext: (new (channels: number, frames: number, rate: number) => RenderingContext) | undefined;
}

export function browserAudioConstructors(): AudioConstructors {
  const g = globalThis as unknown as Record<string, unknown>;
  return {
    // Older WebKit browsers only have the prefixed constructor.
    audioContext: (g.AudioContext ?? g.webkitAudioContext) as AudioConstructors['audioContext'],
    offlineContext: g.OfflineAudioContext as AudioConstructors['offlineContext'],
  };
}

function openContext(ctors: AudioConstructors): DecodingContext {
  if (!ctors.audioContext) throw new Error('此浏览器不支持 Web Audio');
  return new ctors.audioContext();
}

function closeQuietly(context: DecodingContext): void {
  context.close?.().catch(() => {});
}

/**
 * WebKitGTK's decoder never settles for a recording without audio frames (an empty one, which its recorder
 * gives when the button is let go at once, or one holding little more than the MP4 header): the talk button
 * would wait for ever. Such a recording fails at once, and any decoding is given up after this long.
 */
export const DECODE_LIMIT_MS = 5000;
export const EMPTY_RECORDING_TEXT = '录音没有声音数据';
export const DECODE_TIMEOUT_TEXT = '录音解码超时';

async function decodeWithin(context: DecodingContext, bytes: ArrayBuffer): Promise<DecodedAudio> {
  if (bytes.byteLength === 0) throw new Error(EMPTY_RECORDING_TEXT);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(DECODE_TIMEOUT_TEXT)), DECODE_LIMIT_MS);
  });
  try {
    return await Promise.race([context.decodeAudioData(bytes), limit]);
  } finally {
    clearTimeout(timer);
  }
}

/** One channel at `rate`, mixed down by the offline context the way the Web Audio standard mixes. */
async function renderMono(
  decoded: DecodedAudio,
  rate: number,
  offline: NonNullable<AudioConstructors['offlineContext']>,
): Promise<Float32Array> {
  const context = new offline(1, renderFrameCount(decoded.duration, rate), rate);
  const source = context.createBufferSource();
  source.buffer = decoded;
  source.connect(context.destination);
  source.start(0);
  const rendered = await context.startRendering();
  return rendered.getChannelData(0).slice();
}

function channelsOf(decoded: DecodedAudio): Float32Array[] {
  const channels: Float32Array[] = [];
  for (let c = 0; c < decoded.numberOfChannels; c++) channels.push(decoded.getChannelData(c));
  return channels;
}

/** The recording as a 16 kHz mono 16-bit WAV file ("audio/wav"), the form recognition is sent. */
export async function convertToWav16k(
  recording: Blob,
  ctors: AudioConstructors = browserAudioConstructors(),
): Promise<Blob> {
  const context = openContext(ctors);
  try {
    const decoded = await decodeWithin(context, await recording.arrayBuffer());
    if (!ctors.offlineContext) throw new Error('此浏览器不支持离线音频渲染');
    const samples = await renderMono(decoded, TALK_WAV_RATE, ctors.offlineContext);
    return encodeWav(samples, TALK_WAV_RATE);
  } finally {
    closeQuietly(context);
  }
}

/** The recording as Base64 text of mono signed 16-bit little-endian samples at `rate`, without a header. */
export async function encodePcm16Base64(
  recording: Blob,
  rate = REALTIME_PCM_RATE,
  ctors: AudioConstructors = browserAudioConstructors(),
): Promise<string> {
  const bytes = await recording.arrayBuffer();
  // The talk recording arrives as our own 16 kHz mono WAV. Its samples are read as they are, without a
  // decoder: WebKit decodes even a WAV through a media pipeline, which costs most of a second and delays the
  // realtime turn's first frame by as much.
  const wav = readMonoPcm16Wav(new Uint8Array(bytes));
  if (wav) {
    if (wav.sampleRate === rate) {
      const whole = wav.samples.subarray(0, wav.samples.length & ~1);
      return arrayBufferToBase64(whole.slice().buffer as ArrayBuffer);
    }
    const resampled = linearResample(pcm16ToFloat(wav.samples), wav.sampleRate, rate);
    return arrayBufferToBase64(floatToPcm16(resampled).buffer as ArrayBuffer);
  }
  const context = openContext(ctors);
  try {
    // Decoding takes the buffer over; the caller's Blob stays intact anyway, the copy keeps that obvious.
    const decoded = await decodeWithin(context, bytes.slice(0));
    let samples: Float32Array;
    if (decoded.sampleRate === rate) samples = downmixToMono(channelsOf(decoded));
    else if (!ctors.offlineContext)
      samples = linearResample(downmixToMono(channelsOf(decoded)), decoded.sampleRate, rate);
    else samples = await renderMono(decoded, rate, ctors.offlineContext);
    const pcm = floatToPcm16(samples);
    return arrayBufferToBase64(pcm.buffer as ArrayBuffer);
  } finally {
    closeQuietly(context);
  }
}

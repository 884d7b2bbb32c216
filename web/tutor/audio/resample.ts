// Mixing down to one channel and changing the sample rate, for the 16 kHz recognition WAV and the 24 kHz
// realtime PCM stream; and the samples of one chunk of realtime answer audio.

export const REALTIME_PCM_RATE = 24_000;

/** Each output sample is the average of all channels' samples at that frame. */
export function downmixToMono(channels: readonly Float32Array[]): Float32Array {
  if (channels.length === 0) return new Float32Array(0);
  if (channels.length === 1) return channels[0].slice();
  const length = Math.min(...channels.map((c) => c.length));
  const out = new Float32Array(length);
  for (let i = 0; i < length; i++) {
    let sum = 0;
    for (const channel of channels) sum += channel[i];
    out[i] = sum / channels.length;
  }
  return out;
}

/** Linear interpolation from one rate to another; the same samples when the rates are equal. */
export function linearResample(samples: Float32Array, sourceRate: number, targetRate: number): Float32Array {
  if (sourceRate === targetRate) return samples;
  const ratio = sourceRate / targetRate;
  const length = Math.max(1, Math.floor(samples.length / ratio));
  const out = new Float32Array(length);
  const last = samples.length - 1;
  if (last < 0) return out;
  for (let i = 0; i < length; i++) {
    const position = i * ratio;
    const k = Math.floor(position);
    const f = position - k;
    out[i] = samples[Math.min(last, k)] * (1 - f) + samples[Math.min(last, k + 1)] * f;
  }
  return out;
}

/** Frames an offline render needs for a duration at a rate: at least one. */
export function renderFrameCount(durationSeconds: number, rate: number): number {
  return Math.max(1, Math.ceil(durationSeconds * rate));
}

/** Mono samples at the target rate from decoded channels, without an offline audio context. */
export function monoAtRate(channels: readonly Float32Array[], sourceRate: number, targetRate: number): Float32Array {
  const mono = downmixToMono(channels);
  return sourceRate === targetRate ? mono : linearResample(mono, sourceRate, targetRate);
}

/** One chunk of signed 16-bit little-endian PCM as floats; an odd last byte is dropped. */
export function pcm16ToFloat(bytes: Uint8Array): Float32Array {
  const count = Math.floor(bytes.length / 2);
  const view = new DataView(bytes.buffer, bytes.byteOffset, count * 2);
  const out = new Float32Array(count);
  for (let i = 0; i < count; i++) out[i] = view.getInt16(i * 2, true) / 32768;
  return out;
}

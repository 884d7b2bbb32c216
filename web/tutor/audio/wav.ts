// 16-bit PCM encoding of float samples and the mono WAV file of a talk recording.

export const TALK_WAV_RATE = 16_000;
const WAV_HEADER_BYTES = 44;

/** Clamped to -1..1; negative values scale by 32768, others by 32767; the fraction is dropped toward zero. */
export function floatToInt16(sample: number): number {
  const s = Math.max(-1, Math.min(1, sample));
  return Math.trunc(s < 0 ? s * 32768 : s * 32767) | 0;
}

/** Mono signed 16-bit little-endian samples, no header. */
export function floatToPcm16(samples: ArrayLike<number>): Uint8Array {
  const out = new Uint8Array(samples.length * 2);
  const view = new DataView(out.buffer);
  for (let i = 0; i < samples.length; i++) view.setInt16(i * 2, floatToInt16(samples[i]), true);
  return out;
}

function writeAscii(view: DataView, offset: number, text: string): void {
  for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
}

/** The bytes of a mono 16-bit PCM WAV file: a 44-byte header, then the samples. */
export function encodeWavBytes(samples: ArrayLike<number>, sampleRate = TALK_WAV_RATE): Uint8Array {
  const dataBytes = samples.length * 2;
  const out = new Uint8Array(WAV_HEADER_BYTES + dataBytes);
  const view = new DataView(out.buffer);
  writeAscii(view, 0, 'RIFF');
  view.setUint32(4, 36 + dataBytes, true);
  writeAscii(view, 8, 'WAVE');
  writeAscii(view, 12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  writeAscii(view, 36, 'data');
  view.setUint32(40, dataBytes, true);
  out.set(floatToPcm16(samples), WAV_HEADER_BYTES);
  return out;
}

export function encodeWav(samples: ArrayLike<number>, sampleRate = TALK_WAV_RATE): Blob {
  return new Blob([encodeWavBytes(samples, sampleRate) as BlobPart], { type: 'audio/wav' });
}

/**
 * The samples of a mono 16-bit PCM WAV file, as the talk recording's own conversion writes it, read without an
 * audio decoder; null for any other file. Chunks other than "fmt " and "data" are skipped.
 */
export function readMonoPcm16Wav(bytes: Uint8Array): { sampleRate: number; samples: Uint8Array } | null {
  if (bytes.length < 12) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const ascii = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (ascii(0) !== 'RIFF' || ascii(8) !== 'WAVE') return null;
  let sampleRate = 0;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = ascii(at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (id === 'fmt ') {
      if (size < 16 || body + 16 > bytes.length) return null;
      const pcm = view.getUint16(body, true) === 1;
      const mono = view.getUint16(body + 2, true) === 1;
      const bits16 = view.getUint16(body + 14, true) === 16;
      if (!pcm || !mono || !bits16) return null;
      sampleRate = view.getUint32(body + 4, true);
    } else if (id === 'data') {
      if (sampleRate <= 0) return null;
      return { sampleRate, samples: bytes.subarray(body, Math.min(bytes.length, body + size)) };
    }
    at = body + size + (size % 2);
  }
  return null;
}

// Runs of Chromium's own recorder (160 × 120 VP8 and Opus, and one at 320 × 180) joined as the page stores
// them, judged by what ffprobe and ffmpeg read from the result.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { probeWebm } from '../../test/ffprobe';
import { createWebmJoiner, WebmJoinError, type StoredRun } from './webm-join';

const fixture = (name: string) => new Uint8Array(fs.readFileSync(path.join(import.meta.dirname, 'fixtures', name)));
const runA = fixture('run-a.webm');
const runB = fixture('run-b.webm');
const runWide = fixture('run-wide.webm');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'webm-join-'));
afterAll(() => fs.rmSync(dir, { recursive: true, force: true }));
let files = 0;
function probe(bytes: Uint8Array) {
  const file = path.join(dir, `joined-${files++}.webm`);
  fs.writeFileSync(file, bytes);
  return probeWebm(file);
}

/** The bytes cut as a recorder may hand them out: the first chunk can be a single byte. */
function chunks(bytes: Uint8Array, size: number): Uint8Array[] {
  const out = [bytes.subarray(0, 1)];
  for (let at = 1; at < bytes.length; at += size) out.push(bytes.subarray(at, at + size));
  return out;
}

function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((sum, p) => sum + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/** Stores one run after `previous` as the page does, chunk by chunk. */
function storeRun(bytes: Uint8Array, previous: StoredRun | null, size: number) {
  const joiner = createWebmJoiner(previous);
  const stored = concat(chunks(bytes, size).map((c) => joiner.push(c)));
  return { stored, run: joiner.stored() as StoredRun, consumed: joiner.consumed() };
}

function ebmlHeaders(bytes: Uint8Array): number {
  let count = 0;
  for (let i = 0; i + 3 < bytes.length; i += 1)
    if (bytes[i] === 0x1a && bytes[i + 1] === 0x45 && bytes[i + 2] === 0xdf && bytes[i + 3] === 0xa3) count += 1;
  return count;
}

const seconds = { a: probe(runA).seconds, b: probe(runB).seconds };

/** A variable-length integer: its length and value (without the length marker). */
function vint(bytes: Uint8Array, at: number): { length: number; value: number } {
  let length = 1;
  while (!(bytes[at] & (0x100 >> length))) length += 1;
  let value = bytes[at] & (0xff >> length);
  for (let i = 1; i < length; i += 1) value = value * 256 + bytes[at + i];
  return { length, value };
}

/**
 * The recording with its camera stalled before the last picture: that picture's block comes `ms` later than the
 * recorder wrote it, as a camera that froze and then delivered once more would leave it.
 */
function withStalledLastPicture(bytes: Uint8Array, ms: number): Uint8Array {
  const out = bytes.slice();
  const ids = { segment: 0x18538067, cluster: 0x1f43b675, trackEntry: 0xae, tracks: 0x1654ae6b };
  let trackNumber = -1;
  let videoTrack = -1;
  let lastPicture = -1;
  const walk = (from: number, to: number) => {
    for (let at = from; at < to;) {
      const id = vint(out, at);
      const idValue = out.subarray(at, at + id.length).reduce((v, b) => v * 256 + b, 0);
      const size = vint(out, at + id.length);
      const body = at + id.length + size.length;
      // The recorder writes its Segment and Clusters without a size: they are walked into, not over.
      if (idValue === ids.segment || idValue === ids.cluster) {
        at = body;
        continue;
      }
      if (idValue === ids.tracks || idValue === ids.trackEntry) walk(body, body + size.value);
      // TrackNumber, TrackType (1 for video), SimpleBlock.
      if (idValue === 0xd7) trackNumber = out[body];
      if (idValue === 0x83 && out[body] === 1) videoTrack = trackNumber;
      if (idValue === 0xa3 && vint(out, body).value === videoTrack) lastPicture = body;
      at = body + size.value;
    }
  };
  walk(0, out.length);
  expect(lastPicture).toBeGreaterThan(0);
  const at = lastPicture + vint(out, lastPicture).length;
  const relative = (((out[at] << 8) | out[at + 1]) << 16) >> 16;
  out[at] = ((relative + ms) >> 8) & 0xff;
  out[at + 1] = (relative + ms) & 0xff;
  return out;
}

describe('joining the runs of one recording', () => {
  it.each([1, 7, 500, 1 << 20])('two runs stored in chunks of %i bytes play as one video of both lengths', (size) => {
    const first = storeRun(runA, null, size);
    const second = storeRun(runB, first.run, size);
    const joined = concat([first.stored, second.stored]);

    expect(ebmlHeaders(joined)).toBe(1);
    const video = probe(joined);
    expect(video.kinds.sort()).toEqual(['audio', 'video']);
    expect(video.decodeErrors).toBe('');
    expect(video.seconds).toBeGreaterThan(seconds.a + seconds.b - 0.1);
    expect(video.seconds).toBeLessThan(seconds.a + seconds.b + 0.15);
    for (const times of Object.values(video.times)) {
      expect(times.every((t, i) => i === 0 || t >= times[i - 1])).toBe(true);
      // The second run's packets are there, after the first run's.
      expect(times[times.length - 1]).toBeGreaterThan(seconds.a + 0.5);
    }
  });

  it('a first run passes unchanged, and what it holds back is at most the element the chunk cut', () => {
    const whole = storeRun(runA, null, 1 << 20);
    expect(whole.stored).toEqual(runA);
    expect(whole.consumed).toBe(runA.length);
    // The run's clock ends where its last packet ends.
    expect(whole.run.endTimecode / 1000).toBeCloseTo(seconds.a, 1);
  });

  it('a run cut inside a block (a crash) stores only whole elements, and the next run still joins on', () => {
    const cut = runA.subarray(0, Math.floor(runA.length * 0.6));
    const first = storeRun(cut, null, 333);
    expect(first.stored.length).toBeLessThan(cut.length);
    expect(first.stored).toEqual(cut.subarray(0, first.stored.length));
    const second = storeRun(runB, first.run, 333);

    const video = probe(concat([first.stored, second.stored]));
    expect(video.decodeErrors).toBe('');
    expect(video.kinds.sort()).toEqual(['audio', 'video']);
    expect(video.seconds).toBeGreaterThan(first.run.endTimecode / 1000 + seconds.b - 0.1);
  });

  it('a run whose camera stalled before its last picture is followed without a gap of that length', () => {
    const stalled = withStalledLastPicture(runA, 2000);
    const first = storeRun(stalled, null, 500);
    const second = storeRun(runB, first.run, 500);
    const video = probe(concat([first.stored, second.stored]));
    expect(video.decodeErrors).toBe('');
    const pictures = video.times.video;
    const late = pictures.findIndex((t) => t > seconds.a + 1.5);
    expect(late).toBeGreaterThan(0);
    // The next run's first picture follows the late one within a frame's time, not two seconds later.
    expect(pictures[late + 1] - pictures[late]).toBeLessThan(0.15);
    expect(video.seconds).toBeLessThan(pictures[late] + seconds.b + 0.25);
  });

  it('three runs join on, each after the last', () => {
    const first = storeRun(runA, null, 64);
    const second = storeRun(runB, first.run, 64);
    const third = storeRun(runA, second.run, 64);
    const video = probe(concat([first.stored, second.stored, third.stored]));
    expect(video.decodeErrors).toBe('');
    expect(video.seconds).toBeGreaterThan(2 * seconds.a + seconds.b - 0.15);
    expect(third.run.endTimecode).toBeGreaterThan(second.run.endTimecode + 1000 * seconds.a - 100);
  });

  it('a run whose tracks differ from the stored ones is refused, with nothing of it handed out', () => {
    const first = storeRun(runA, null, 500);
    const joiner = createWebmJoiner(first.run);
    expect(() => {
      for (const chunk of chunks(runWide, 500)) expect(joiner.push(chunk)).toHaveLength(0);
    }).toThrow(WebmJoinError);
  });
});

// @vitest-environment node
// The browser's store of the recording as it comes, over the real lesson database (fake-indexeddb) and runs of
// Chromium's own recorder: every chunk is in the database once its write ends, segments close at about 30 s or
// when the page asks, and a run that follows stored video is joined on (or kept apart when it cannot be).
import { IDBFactory } from 'fake-indexeddb';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { probeWebm } from '../../test/ffprobe';
import { listSegments, putSegment } from '../db/operations';
import type { VideoSegment } from '../db/records';
import { buildSegmentRecord } from '../db/segments';
import type { RecordedSegment } from './recorder';
import { createSegmentWriter, type SegmentWriterDeps } from './segment-writer';

const globals = globalThis as { indexedDB?: IDBFactory };
const SESSION = 'local-1';
const fixture = (name: string) => new Uint8Array(fs.readFileSync(path.join(import.meta.dirname, 'fixtures', name)));
const runA = fixture('run-a.webm');
const runB = fixture('run-b.webm');
const runWide = fixture('run-wide.webm');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'segment-writer-'));
afterAll(() => fs.rmSync(dir, { recursive: true, force: true }));
let files = 0;

beforeEach(() => {
  globals.indexedDB = new IDBFactory();
});

/** A run cut into `count` chunks as a recorder hands them out, each `ms` long. */
function chunksOf(bytes: Uint8Array, count: number, ms = 3000, mimeType = 'video/webm;codecs=vp8,opus') {
  const size = Math.ceil(bytes.length / count);
  return Array.from({ length: count }, (_, i): RecordedSegment => ({
    blob: new Blob([bytes.slice(i * size, (i + 1) * size)]),
    mimeType,
    sequence: i,
    durationMs: ms,
  }));
}

function writer(overrides: Partial<SegmentWriterDeps> = {}) {
  const log = vi.fn();
  const deps: SegmentWriterDeps = {
    sessionId: SESSION,
    listSegments,
    putSegment,
    buildSegmentRecord,
    segmentMs: 30_000,
    log,
    ...overrides,
  };
  return { writer: createSegmentWriter(deps), log };
}

async function storedBytes(): Promise<Uint8Array> {
  const parts = await Promise.all((await listSegments(SESSION)).map((s) => s.blob.arrayBuffer()));
  return new Uint8Array(await new Blob(parts).arrayBuffer());
}

const ordered = async () => (await listSegments(SESSION)).map((s) => [s.sequence, s.durationMs]);

function probe(bytes: Uint8Array) {
  const file = path.join(dir, `stored-${files++}.webm`);
  fs.writeFileSync(file, bytes);
  return probeWebm(file);
}

describe('storing the recording as it comes', () => {
  it('each chunk is in the database once its write ends, the segment growing until it holds 30 s', async () => {
    const { writer: w } = writer();
    const chunks = chunksOf(runA, 11);
    let written = 0;
    for (const chunk of chunks) {
      await w.write(chunk);
      written += chunk.blob.size;
      // A page that dies now keeps everything up to this chunk, bar an element the chunk cut in two.
      const stored = await storedBytes();
      expect(stored.length).toBeGreaterThan(written - 2000);
      expect(stored).toEqual(runA.subarray(0, stored.length));
    }
    expect(await ordered()).toEqual([
      [0, 30_000],
      [1, 3000],
    ]);
    expect(await storedBytes()).toEqual(runA);
  });

  it('a segment the page asks to end is stored as it stands; the next chunk begins the next one', async () => {
    const { writer: w } = writer();
    const [first, second, third] = chunksOf(runA, 3);
    await w.write(first);
    w.close();
    await w.write(second);
    await w.write(third);
    await w.idle();
    expect(await ordered()).toEqual([
      [0, 3000],
      [1, 6000],
    ]);
  });

  it('a chunk whose write failed is stored with the next one, so the stream has no hole', async () => {
    const failOnce = vi.fn(putSegment).mockRejectedValueOnce(new Error('QuotaExceededError'));
    const { writer: w } = writer({ putSegment: failOnce });
    const chunks = chunksOf(runA, 4);
    await expect(w.write(chunks[0])).rejects.toThrow('QuotaExceededError');
    for (const chunk of chunks.slice(1)) await w.write(chunk);
    expect(await storedBytes()).toEqual(runA);
  });
});

describe('a read or a write that fails once loses nothing of the run', () => {
  /** `w` a chunk whose write is to succeed, `x` one whose write is to fail, `c` the page closing the segment. */
  it.each<[string, { list?: number; put?: number }, string]>([
    ['the read of the stored segments as the run starts', { list: 1 }, 'xwww'],
    ['the read asked for before the first chunk (the page does so as the recorder starts)', { list: 1 }, 'pxwww'],
    ['a page hide right after that read failed', { list: 1 }, 'xcwww'],
    ['a page hide after a failed write', { put: 2 }, 'wxcww'],
    ['a page hide after a failed write, its own write failing too', { put: 2 }, 'wxCww'],
  ])('%s: every chunk is stored, in order', async (_name, failing, steps) => {
    let lists = 0;
    let puts = 0;
    const fail = new Error('UnknownError: the database is busy');
    const { writer: w } = writer({
      listSegments: (id) => (++lists === failing.list ? Promise.reject(fail) : listSegments(id)),
      // `C`: the write the close tries again fails as well.
      putSegment: (segment) =>
        ++puts === failing.put || (steps.includes('C') && puts === (failing.put ?? 0) + 1)
          ? Promise.reject(fail)
          : putSegment(segment),
    });
    const chunks = chunksOf(runA, steps.replace(/[pcC]/g, '').length);
    let next = 0;
    for (const step of steps) {
      if (step === 'p') w.prepare(chunks[0].mimeType);
      else if (step === 'c' || step === 'C') w.close();
      else if (step === 'x') await expect(w.write(chunks[next++])).rejects.toThrow(fail);
      else await w.write(chunks[next++]);
    }
    await w.idle();
    expect(await storedBytes()).toEqual(runA);
    const segments = await listSegments(SESSION);
    expect(segments.map((s) => s.sequence)).toEqual(segments.map((_, i) => i));
  });

  it('a run after stored video whose first read failed is still joined on: one video of both runs', async () => {
    const { writer: before } = writer();
    for (const chunk of chunksOf(runA, 2)) await before.write(chunk);
    const firstSeconds = probe(await storedBytes()).seconds;
    let lists = 0;
    const { writer: after, log } = writer({
      listSegments: (id) => (++lists === 1 ? Promise.reject(new Error('UnknownError')) : listSegments(id)),
    });
    const [first, ...rest] = chunksOf(runB, 4);
    await expect(after.write(first)).rejects.toThrow('UnknownError');
    for (const chunk of rest) await after.write(chunk);
    expect(log).not.toHaveBeenCalled();
    const video = probe(await storedBytes());
    expect(video.decodeErrors).toBe('');
    expect(video.seconds).toBeGreaterThan(firstSeconds + probe(runB).seconds - 0.15);
  });
});

describe('a run that follows stored video', () => {
  it.each([
    ['after a reload (the first run stored whole)', 1],
    ['after a crash (the first run cut inside a block)', 0.55],
  ])('%s is joined on: the stored segments play as one video of both runs', async (_name, kept) => {
    const first = chunksOf(runA, 5);
    const { writer: before } = writer();
    for (const chunk of first.slice(0, Math.ceil(first.length * kept))) await before.write(chunk);
    const firstSeconds = probe(await storedBytes()).seconds;
    before.close();
    await before.idle();

    const { writer: after, log } = writer();
    for (const chunk of chunksOf(runB, 4)) await after.write(chunk);
    const segments = await listSegments(SESSION);
    expect(segments.map((s) => s.sequence)).toEqual(segments.map((_, i) => i));
    expect(segments.some((s) => s.separateRun)).toBe(false);
    expect(log).not.toHaveBeenCalled();

    const video = probe(await storedBytes());
    expect(video.kinds.sort()).toEqual(['audio', 'video']);
    expect(video.decodeErrors).toBe('');
    const runBSeconds = probe(runB).seconds;
    expect(video.seconds).toBeGreaterThan(firstSeconds + runBSeconds - 0.15);
    expect(video.seconds).toBeLessThan(firstSeconds + runBSeconds + 0.15);
  });

  it('stored by an older page, whose last chunk ended inside a block, is cut back to a whole element first', async () => {
    const cut = Math.floor(runA.length * 0.7);
    await putSegment(
      buildSegmentRecord({
        sessionId: SESSION,
        sequence: 0,
        mimeType: 'video/webm',
        durationMs: 30_000,
        blob: new Blob([runA.slice(0, cut)]),
      }),
    );
    const { writer: w } = writer();
    for (const chunk of chunksOf(runB, 2)) await w.write(chunk);
    const [old] = await listSegments(SESSION);
    expect(old.size).toBeLessThan(cut);
    expect(old.size).toBe(old.blob.size);
    const video = probe(await storedBytes());
    expect(video.decodeErrors).toBe('');
    expect(video.seconds).toBeGreaterThan(probe(runB).seconds + 0.5);
  });

  it.each([
    ['other tracks (another picture size)', runWide, 'video/webm;codecs=vp8,opus'],
    ['another format', runB, 'video/mp4'],
  ])('with %s is kept apart, its first segment marked, the stored ones untouched', async (_name, bytes, mime) => {
    const { writer: before } = writer();
    for (const chunk of chunksOf(runA, 2)) await before.write(chunk);
    await before.idle();
    const earlier: VideoSegment[] = await listSegments(SESSION);

    const { writer: after, log } = writer();
    for (const chunk of chunksOf(bytes, 3, 3000, mime)) await after.write(chunk);
    const segments = await listSegments(SESSION);
    expect(segments.slice(0, earlier.length).map((s) => [s.size, s.separateRun])).toEqual(
      earlier.map((s) => [s.size, undefined]),
    );
    const kept = segments.slice(earlier.length);
    expect(kept.map((s) => s.separateRun)).toEqual([true]);
    expect(new Uint8Array(await kept[0].blob.arrayBuffer())).toEqual(bytes);
    expect(log).toHaveBeenCalledTimes(1);
  });
});

// @vitest-environment node
import { expect, it } from 'vitest';
import { buildSegmentRecord, summarizeSegments } from './segments';
import type { VideoSegment } from './records';

it.each([
  ['video/webm;codecs=vp8,opus', 'video/webm'],
  ['', 'video/webm'],
  ['video/MP4; codecs=avc1', 'video/MP4'],
  [' video/webm', ' video/webm'],
])('a recorder type %j is stored as %j', (type, stored) => {
  const blob = new Blob(['ab']);
  const seg = buildSegmentRecord({ sessionId: 's1', sequence: 2, mimeType: type, durationMs: -3, blob, now: 0 });
  expect(seg).toMatchObject({
    id: 's1-2',
    mimeType: stored,
    size: 2,
    durationMs: 0,
    createdAt: '1970-01-01T00:00:00.000Z',
    uploadStatus: 'pending',
    uploadAttempts: 0,
  });
});

const seg = (sequence: number, size: number): VideoSegment =>
  buildSegmentRecord({
    sessionId: 's',
    sequence,
    mimeType: 'video/webm',
    durationMs: 1,
    blob: new Blob(['x'.repeat(size)]),
    now: sequence * 1000,
  });

it('summarises segments 3, 0 and 1 by sequence without reordering the input', () => {
  const input = [seg(3, 5), seg(0, 1), seg(1, 2)];
  expect(summarizeSegments(input)).toEqual({
    count: 3,
    totalBytes: 8,
    lastSavedAt: '1970-01-01T00:00:03.000Z',
    nextSequence: 4,
  });
  expect(input.map((s) => s.sequence)).toEqual([3, 0, 1]);
  expect(summarizeSegments([])).toEqual({ count: 0, totalBytes: 0, lastSavedAt: null, nextSequence: 0 });
});

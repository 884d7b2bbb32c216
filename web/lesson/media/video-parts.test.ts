// Which stored segments make a lesson's one video, and which of them a cloud media session holds.
import { describe, expect, it } from 'vitest';
import type { VideoSegment } from '../db/records';
import type { MediaSession } from './api';
import { lessonVideo, segmentsHeldBy, VIDEO_PARTS_TEXT } from './video-parts';

const seg = (sequence: number, mimeType = 'video/webm', separateRun?: true): VideoSegment =>
  ({
    id: `s-${sequence}`,
    sequence,
    mimeType,
    durationMs: 1000 + sequence,
    ...(separateRun ? { separateRun } : {}),
  }) as VideoSegment;

describe('lessonVideo', () => {
  it.each<[string, VideoSegment[], string | number[]]>([
    ['no segment', [], VIDEO_PARTS_TEXT.none],
    ['one run, stored out of order: every segment in sequence order', [seg(1), seg(0), seg(2)], [0, 1, 2]],
    ['a parameter or letter case apart: one type', [seg(0, 'video/webm;codecs=vp8'), seg(1, 'Video/WebM')], [0, 1]],
    ['two types', [seg(0), seg(1, 'video/mp4')], VIDEO_PARTS_TEXT.mixedTypes],
    ['a second run kept apart', [seg(0), seg(1), seg(2, 'video/webm', true)], VIDEO_PARTS_TEXT.separateRuns],
    ['two MP4 runs', [seg(0, 'video/mp4'), seg(1, 'video/mp4', true)], VIDEO_PARTS_TEXT.separateRuns],
    // The earlier run's segments are gone (sent, or deleted): what is left still follows them.
    [
      'a run kept apart after video no longer stored',
      [seg(3, 'video/webm', true), seg(4)],
      VIDEO_PARTS_TEXT.separateRuns,
    ],
    ["a mark on the lesson's very first segment: one run", [seg(0, 'video/webm', true), seg(1)], [0, 1]],
  ])('%s', (_name, segments, expected) => {
    const video = lessonVideo(segments);
    if (typeof expected === 'string') {
      expect(video).toEqual({ sendable: false, reason: expected });
    } else {
      expect(video.sendable && video.segments.map((s) => s.sequence)).toEqual(expected);
      expect(video.sendable && video.mimeType).toBe('video/webm');
      expect(video.sendable && video.durationMs).toBe(expected.reduce((sum, n) => sum + 1000 + n, 0));
    }
  });
});

describe('segmentsHeldBy', () => {
  const part = (sequence: number, status: string) => ({ id: `p${sequence}`, sequence, status, sha256: '' });
  const parts = [part(0, 'committed'), part(1, 'pending'), part(3, 'committed')];
  it.each<[string, string, number[]]>([
    ['a completed session: its committed parts', 'completed', [0, 3]],
    ['a session still processing: its committed parts', 'processing', [0, 3]],
    ['a session still open: none, it is no video yet', 'uploading', []],
  ])('%s', (_name, status, expected) => {
    const session: MediaSession = { id: 'm', status, parts };
    expect(segmentsHeldBy(session, [seg(0), seg(1), seg(2), seg(3)]).map((s) => s.sequence)).toEqual(expected);
  });
});

// Pure helpers of the recorded video's segments: the record of a new segment and a summary of a list.
import type { SegmentSummary, SegmentUploadStatus, VideoSegment } from './records';

export interface SegmentInput {
  sessionId: string;
  sequence: number;
  mimeType: string;
  durationMs: number;
  blob: Blob;
  now?: Date | number;
}

/** The recorder's type without its parameters ("video/webm;codecs=vp8" is stored as "video/webm"). */
export function baseMimeType(mimeType: string): string {
  const base = mimeType.split(';')[0];
  return base === '' ? 'video/webm' : base;
}

export function buildSegmentRecord(input: SegmentInput): VideoSegment {
  const now = input.now ?? Date.now();
  return {
    id: `${input.sessionId}-${input.sequence}`,
    sessionId: input.sessionId,
    sequence: input.sequence,
    mimeType: baseMimeType(input.mimeType),
    size: input.blob.size,
    durationMs: Math.max(0, input.durationMs),
    createdAt: new Date(typeof now === 'number' ? now : now.getTime()).toISOString(),
    blob: input.blob,
    uploadStatus: 'pending',
    uploadAttempts: 0,
  };
}

export function segmentUploadStatus(segment: Pick<VideoSegment, 'uploadStatus'>): SegmentUploadStatus {
  return segment.uploadStatus ?? 'pending';
}

export function summarizeSegments(segments: readonly VideoSegment[]): SegmentSummary {
  const sorted = [...segments].sort((a, b) => a.sequence - b.sequence);
  const last = sorted.length > 0 ? sorted[sorted.length - 1] : undefined;
  return {
    count: sorted.length,
    totalBytes: sorted.reduce((sum, s) => sum + s.size, 0),
    lastSavedAt: last ? last.createdAt : null,
    nextSequence: last ? last.sequence + 1 : 0,
  };
}

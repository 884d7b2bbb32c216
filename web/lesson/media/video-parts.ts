// Which of a lesson's stored segments make its one video, as the end's submission and the kept-video sweep both
// read them, and which of them the cloud holds. The segments are the numbered parts of one media session, laid end
// to end by the cloud: that plays only when they are one recording, all of one type, with no run kept apart.
import type { VideoSegment } from '../db/records';
import type { MediaSession } from './api';

export const VIDEO_PARTS_TEXT = {
  none: '没有找到已保存的课堂录像分段，不能提交录像课程。',
  mixedTypes: '本地录像分段格式不一致，不能合并提交。',
  separateRuns: '本地录像由几段无法接续的录制组成，不能合并提交，已保留在本设备。',
} as const;

/** The MIME type without parameters, trimmed and in lower case; "video/webm" when nothing is left. */
export function baseMimeType(mime: string): string {
  const base = mime.split(';')[0].trim().toLowerCase();
  return base === '' ? 'video/webm' : base;
}

export type LessonVideo =
  | { sendable: true; segments: VideoSegment[]; mimeType: string; durationMs: number }
  | { sendable: false; reason: string };

/**
 * The lesson's video as the stored segments make it: every segment in sequence order, when they are one
 * recording. A segment that begins a run kept apart follows earlier video of the lesson (its numbering starts
 * at 0 and goes on over every run), whether that video is still stored or not: joined after it, the cloud's video
 * would stop where the earlier run ends, so such a lesson has no video to send.
 */
export function lessonVideo(stored: readonly VideoSegment[]): LessonVideo {
  const segments = [...stored].sort((a, b) => a.sequence - b.sequence);
  if (segments.length === 0) return { sendable: false, reason: VIDEO_PARTS_TEXT.none };
  const mimeType = baseMimeType(segments[0].mimeType);
  if (segments.some((s) => baseMimeType(s.mimeType) !== mimeType)) {
    return { sendable: false, reason: VIDEO_PARTS_TEXT.mixedTypes };
  }
  if (segments.some((s) => s.separateRun === true && s.sequence > 0)) {
    return { sendable: false, reason: VIDEO_PARTS_TEXT.separateRuns };
  }
  return { sendable: true, segments, mimeType, durationMs: segments.reduce((sum, s) => sum + s.durationMs, 0) };
}

/** A media session that was completed: it takes no more parts, and its committed parts are the cloud's video. */
export function isFinishedMediaSession(session: Pick<MediaSession, 'status'>): boolean {
  return session.status === 'completed' || session.status === 'processing';
}

/**
 * The stored segments that the cloud holds: committed parts, by sequence, of a media session that was
 * completed. Parts of a session still open are no video yet, so their segments are not sent.
 */
export function segmentsHeldBy(session: MediaSession, stored: readonly VideoSegment[]): VideoSegment[] {
  if (!isFinishedMediaSession(session)) return [];
  const committed = new Set((session.parts ?? []).filter((p) => p.status === 'committed').map((p) => p.sequence));
  return stored.filter((s) => committed.has(s.sequence));
}

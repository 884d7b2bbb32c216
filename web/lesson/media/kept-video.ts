// Videos kept on this device after their lesson's record went in without them (the upload was given up). A
// 45-minute lesson keeps about 440 MB, so they must not stay for ever: each page load with the network finishes
// such a video's cloud media session (same idempotency key, only the parts the cloud lacks) and then deletes the
// segments the cloud holds. What cannot be sent (a lesson whose runs could not be joined, segments stored after
// the cloud's video was complete) stays until 7 days have passed; a last try is made before that deletes it.
import type { LocalLessonSession, MediaUploadState, VideoSegment } from '../db/records';
import type { MediaSession } from './api';
import type { MediaUploadDeps } from './submission';
import { baseMimeType, isFinishedMediaSession, lessonVideo, segmentsHeldBy } from './video-parts';

export const KEPT_VIDEO_MAX_AGE_MS = 7 * 24 * 60 * 60 * 1000;

export const KEPT_VIDEO_LOG = {
  sent: '课后补传录像完成，已清理云端收到的本地分段：',
  held: '云端已有本节录像，已清理其中的本地分段：',
  unsendable: '本地录像不能作为一段视频补传，保留在本设备：',
  notHeld: '云端录像已完成但没有这些本地分段，无法补传，保留在本设备：',
  expired: '本地录像保留超过 7 天仍未上传，已删除：',
  declined: '本节已选择不录像，残留的本地分段已删除，未上传：',
  failed: '课后补传录像未完成，下次打开时再试：',
  noRecord: '课堂记录编号缺失，暂时不能补传录像。',
} as const;

export interface KeptVideoDeps extends MediaUploadDeps {
  listLocalSessions: () => Promise<LocalLessonSession[]>;
  deleteSegmentsById: (ids: readonly string[]) => Promise<void>;
  isOnline: () => boolean;
  /** The time that ages a kept video, never ahead of the cloud's clock where it has answered (a device clock can be moved). */
  now: () => number;
  /** False while the cloud's clock is not known yet: nothing is deleted by age in such a pass. */
  clockKnown?: () => boolean;
  log: (message: string, detail: unknown) => void;
}

/**
 * Sessions whose video may be finished or swept: the signed-in pupil's own, submitted and closed. The lesson open
 * in this page and any lesson whose end is still to be retried are never touched: their segments belong to their
 * own next "结束". Another pupil's lessons, and lessons that name no pupil, are never sent with this pupil's token.
 */
export function keptVideoSessions(
  sessions: readonly LocalLessonSession[],
  openSessionId: string | null,
  studentId: string,
): LocalLessonSession[] {
  if (studentId === '') return [];
  return sessions.filter(
    (s) =>
      s.studentId === studentId &&
      s.id !== openSessionId &&
      s.status === 'closed' &&
      s.serverSubmissionStatus === 'submitted',
  );
}

/**
 * Kept since the record went in (or, without that time, since the session last changed), or since a segment
 * stored after it. A time after now says the clock was moved: such a video does not count as old.
 */
export function keptTooLong(session: LocalLessonSession, segments: readonly VideoSegment[], now: number): boolean {
  const times = [session.serverSubmittedAt ?? session.updatedAt, ...segments.map((s) => s.createdAt)]
    .map((t) => Date.parse(t))
    .filter((t) => !Number.isNaN(t));
  if (times.length === 0) return false;
  return now - Math.max(...times) >= KEPT_VIDEO_MAX_AGE_MS;
}

const sequencesOf = (segments: readonly VideoSegment[]) => segments.map((s) => s.sequence);

function detail(session: LocalLessonSession, segments: readonly VideoSegment[], reason?: string) {
  return { session: session.id, segments: sequencesOf(segments), ...(reason ? { reason } : {}) };
}

/** Uploads the parts the cloud lacks, one after another, and completes the media session. */
async function uploadMissingParts(
  deps: KeptVideoDeps,
  mediaSessionId: string,
  remote: MediaSession,
  segments: readonly VideoSegment[],
): Promise<void> {
  const held = new Map((remote.parts ?? []).map((p) => [p.sequence, p]));
  for (const segment of segments) {
    if (held.get(segment.sequence)?.status === 'committed') continue;
    const { part, credential } = await deps.registerMediaPart(mediaSessionId, segment.sequence, segment.size);
    if (part.status === 'committed') continue;
    const sha = segment.sha256 || (await deps.sha256Hex(segment.blob));
    await deps.uploadPartBlob(credential, segment.blob);
    const confirmed = await deps.completeMediaPart(mediaSessionId, segment.sequence, segment.size, sha);
    await deps.updateSegment(segment.id, {
      uploadStatus: 'committed',
      sha256: sha,
      serverPartId: confirmed.id,
      committedAt: new Date(deps.now()).toISOString(),
      uploadError: undefined,
    });
  }
  await deps.completeMediaSession(mediaSessionId);
}

/**
 * Finishes the lesson's video in the cloud when it can be sent as one, then deletes the segments that the cloud
 * holds in its finished video. Answers the segments still unsent.
 */
async function sendKeptVideo(
  deps: KeptVideoDeps,
  session: LocalLessonSession,
  segments: VideoSegment[],
): Promise<VideoSegment[]> {
  const stored = session.mediaUpload;
  const key = stored?.idempotencyKey || `${session.id}:video`;
  let mediaSessionId = stored?.serverSessionId ?? '';
  let assetId = stored?.serverAssetId ?? '';
  let mimeType = stored?.mimeType ?? '';
  let remote = mediaSessionId ? await deps.getMediaSession(mediaSessionId) : null;
  let uploaded = false;
  if (!remote || !isFinishedMediaSession(remote)) {
    const video = lessonVideo(segments);
    if (!video.sendable) {
      deps.log(KEPT_VIDEO_LOG.unsendable, detail(session, segments, video.reason));
      return segments;
    }
    mimeType = video.mimeType;
    if (!remote) {
      if (!session.serverRecordId) throw new Error(KEPT_VIDEO_LOG.noRecord);
      const created = await deps.createMediaSession({
        recordId: session.serverRecordId,
        mimeType,
        durationMs: video.durationMs,
        idempotencyKey: key,
      });
      mediaSessionId = created.session.id;
      assetId = created.asset.id;
      remote = await deps.getMediaSession(mediaSessionId);
    }
    if (!isFinishedMediaSession(remote)) {
      await uploadMissingParts(deps, mediaSessionId, remote, video.segments);
      uploaded = true;
      remote = await deps.getMediaSession(mediaSessionId);
    }
  }
  const held = segmentsHeldBy(remote, segments);
  if (isFinishedMediaSession(remote)) {
    const mediaUpload: MediaUploadState = {
      idempotencyKey: key,
      mimeType: mimeType || baseMimeType(segments[0].mimeType),
      status: remote.status === 'completed' ? 'completed' : 'processing',
      serverSessionId: mediaSessionId,
      serverAssetId: assetId,
      completedAt: stored?.completedAt ?? new Date(deps.now()).toISOString(),
    };
    await deps.putLocalSession({ ...session, mediaUpload });
  }
  if (held.length > 0) {
    await deps.deleteSegmentsById(held.map((s) => s.id));
    deps.log(uploaded ? KEPT_VIDEO_LOG.sent : KEPT_VIDEO_LOG.held, detail(session, held));
  }
  const left = segments.filter((s) => !held.includes(s));
  if (left.length > 0 && isFinishedMediaSession(remote)) deps.log(KEPT_VIDEO_LOG.notHeld, detail(session, left));
  return left;
}

/**
 * One pass over the signed-in pupil's kept videos; every failure is logged and left for the next load. Nothing is
 * sent or deleted offline, so a video past its 7 days still gets its last try first.
 */
export async function sweepKeptVideos(
  deps: KeptVideoDeps,
  openSessionId: string | null,
  studentId: string,
): Promise<void> {
  let sessions: LocalLessonSession[];
  try {
    sessions = keptVideoSessions(await deps.listLocalSessions(), openSessionId, studentId);
  } catch (err) {
    deps.log(KEPT_VIDEO_LOG.failed, err);
    return;
  }
  for (const session of sessions) {
    try {
      const segments = await deps.listSegments(session.id);
      if (segments.length === 0) continue;
      if (session.recordingDisabledForLesson === true) {
        // The pupil chose not to be recorded: what survived of the recording goes, unsent.
        await deps.deleteSegments(session.id);
        deps.log(KEPT_VIDEO_LOG.declined, detail(session, segments));
        continue;
      }
      if (!deps.isOnline()) continue;
      let left = segments;
      try {
        left = await sendKeptVideo(deps, session, segments);
      } catch (err) {
        deps.log(KEPT_VIDEO_LOG.failed, err);
      }
      // The age is read after the last try, whose answers tell the cloud's time.
      const old = (deps.clockKnown?.() ?? true) && keptTooLong(session, segments, deps.now());
      if (old && left.length > 0) {
        await deps.deleteSegmentsById(left.map((s) => s.id));
        deps.log(KEPT_VIDEO_LOG.expired, detail(session, left));
      }
    } catch (err) {
      deps.log(KEPT_VIDEO_LOG.failed, err);
    }
  }
}

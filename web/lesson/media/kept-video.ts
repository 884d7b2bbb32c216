// Videos kept on this device after their lesson's record went in without them (the upload was given up). A
// 45-minute lesson keeps about 440 MB, so they must not stay for ever: each page load with the network finishes
// such a video's cloud media session (same idempotency key, only the parts the cloud lacks) and then deletes its
// segments; a video still unsent after 7 days is deleted unsent.
import type { LocalLessonSession, VideoSegment } from '../db/records';
import { baseMimeType, type MediaUploadDeps } from './submission';

export const KEPT_VIDEO_MAX_AGE_MS = 7 * 24 * 60 * 60 * 1000;

export const KEPT_VIDEO_LOG = {
  sent: '课后补传录像完成，已清理本地分段：',
  expired: '本地录像保留超过 7 天仍未上传，已删除：',
  failed: '课后补传录像未完成，下次打开时再试：',
  mixedTypes: '本地录像分段格式不一致，不能合并提交。',
  noRecord: '课堂记录编号缺失，暂时不能补传录像。',
} as const;

export interface KeptVideoDeps extends MediaUploadDeps {
  listLocalSessions: () => Promise<LocalLessonSession[]>;
  isOnline: () => boolean;
  now: () => number;
  log: (message: string, detail: unknown) => void;
}

/**
 * Sessions whose video may be finished or swept: submitted and closed. The lesson open in this page and any
 * lesson whose end is still to be retried are never touched: their segments belong to their own next "结束".
 */
export function keptVideoSessions(
  sessions: readonly LocalLessonSession[],
  openSessionId: string | null,
): LocalLessonSession[] {
  return sessions.filter(
    (s) => s.id !== openSessionId && s.status === 'closed' && s.serverSubmissionStatus === 'submitted',
  );
}

/** Kept since the record went in (or, without that time, since the session last changed). */
export function keptTooLong(session: LocalLessonSession, now: number): boolean {
  const since = Date.parse(session.serverSubmittedAt ?? session.updatedAt);
  return !Number.isNaN(since) && now - since >= KEPT_VIDEO_MAX_AGE_MS;
}

async function finishVideo(
  deps: KeptVideoDeps,
  session: LocalLessonSession,
  segments: VideoSegment[],
): Promise<LocalLessonSession> {
  const mime = baseMimeType(segments[0].mimeType);
  if (segments.some((s) => baseMimeType(s.mimeType) !== mime)) throw new Error(KEPT_VIDEO_LOG.mixedTypes);
  const stored = session.mediaUpload;
  const key = stored?.idempotencyKey || `${session.id}:video`;
  let mediaSessionId = stored?.serverSessionId ?? '';
  let assetId = stored?.serverAssetId ?? '';
  if (!mediaSessionId) {
    if (!session.serverRecordId) throw new Error(KEPT_VIDEO_LOG.noRecord);
    const created = await deps.createMediaSession({
      recordId: session.serverRecordId,
      mimeType: mime,
      durationMs: segments.reduce((sum, s) => sum + s.durationMs, 0),
      idempotencyKey: key,
    });
    mediaSessionId = created.session.id;
    assetId = created.asset.id;
  }
  const remote = await deps.getMediaSession(mediaSessionId);
  let status = remote.status;
  if (status !== 'completed') {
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
    status = (await deps.completeMediaSession(mediaSessionId)).status;
  }
  return {
    ...session,
    mediaUpload: {
      idempotencyKey: key,
      mimeType: mime,
      status: status === 'completed' ? 'completed' : 'processing',
      serverSessionId: mediaSessionId,
      serverAssetId: assetId,
      completedAt: new Date(deps.now()).toISOString(),
    },
  };
}

/** One pass over the kept videos; every failure is logged and left for the next load. */
export async function sweepKeptVideos(deps: KeptVideoDeps, openSessionId: string | null): Promise<void> {
  let sessions: LocalLessonSession[];
  try {
    sessions = keptVideoSessions(await deps.listLocalSessions(), openSessionId);
  } catch (err) {
    deps.log(KEPT_VIDEO_LOG.failed, err);
    return;
  }
  for (const session of sessions) {
    try {
      const segments = await deps.listSegments(session.id);
      if (segments.length === 0) continue;
      if (keptTooLong(session, deps.now())) {
        await deps.deleteSegments(session.id);
        deps.log(KEPT_VIDEO_LOG.expired, session.id);
        continue;
      }
      if (!deps.isOnline()) continue;
      const finished = await finishVideo(deps, session, segments);
      await deps.putLocalSession(finished);
      await deps.deleteSegments(session.id);
      deps.log(KEPT_VIDEO_LOG.sent, session.id);
    } catch (err) {
      deps.log(KEPT_VIDEO_LOG.failed, err);
    }
  }
}

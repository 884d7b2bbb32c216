// Videos kept on this device that no "结束" will send any more: the record of the lesson went in without them (the
// upload was given up, or the cloud refused the video), or the lesson was left without "结束" and its class is
// over. A 45-minute lesson keeps about 440 MB, so they must not stay for ever. Each page load with the network
// finishes a submitted lesson's cloud media session (same idempotency key, only the parts the cloud lacks) and
// deletes its segments once the cloud's record of the lesson holds that video; a completed media session alone is
// no proof, since its video may be in no record. What cannot be sent (runs that could not be joined, segments
// stored after the cloud's video was complete, a lesson that was never ended) stays until 7 days have passed on
// the cloud's clock; a submitted lesson's video gets a last try before that deletes it.
import type { LocalLessonSession, MediaUploadState, VideoSegment } from '../db/records';
import { hasUnfinishedEnd } from '../db/open-session';
import type { MediaSession } from './api';
import { classWindowOver, keptVideoAge } from './kept-video-age';
import type { MediaUploadDeps } from './submission';
import { baseMimeType, isFinishedMediaSession, lessonVideo, segmentsHeldBy } from './video-parts';

export { KEPT_VIDEO_MAX_AGE_MS } from './kept-video-age';

export const KEPT_VIDEO_LOG = {
  sent: '课后补传录像完成，已清理云端收到的本地分段：',
  held: '云端已有本节录像，已清理其中的本地分段：',
  unsendable: '本地录像不能作为一段视频补传，保留在本设备：',
  notHeld: '云端录像已完成但没有这些本地分段，无法补传，保留在本设备：',
  notInRecord: '云端录像尚未归入本节课堂记录，保留在本设备：',
  expired: '本地录像保留超过 7 天仍未上传，已删除：',
  declined: '本节已选择不录像，残留的本地分段已删除，未上传：',
  failed: '课后补传录像未完成，下次打开时再试：',
  signedOut: '学员已退出登录，课后补传录像停止：',
  noRecord: '课堂记录编号缺失，暂时不能补传录像。',
} as const;

export interface KeptVideoDeps extends MediaUploadDeps {
  listLocalSessions: () => Promise<LocalLessonSession[]>;
  /** Merges fields into the stored session in one transaction (a page may be saving that lesson meanwhile). */
  updateLocalSession: (id: string, patch: Partial<LocalLessonSession>) => Promise<LocalLessonSession>;
  deleteSegmentsById: (ids: readonly string[]) => Promise<void>;
  /** The asset id of the video the cloud's record holds, null for none; rejects when nobody can tell. */
  recordVideoOf: (recordId: string) => Promise<string | null>;
  isOnline: () => boolean;
  /** The cloud's time, reckoned from the Date of its last answer (the device's before any). */
  now: () => number;
  /** False while no cloud answer has told its time in this page run: nothing ages then. */
  clockKnown: () => boolean;
  /** False once the pupil of this pass has signed out (or another has signed in): the pass ends. */
  stillSignedIn: () => boolean;
  log: (message: string, detail: unknown) => void;
}

/** A lesson of the pass: submitted (its record is in), or left without "结束" and no longer to be ended. */
export interface KeptLesson {
  session: LocalLessonSession;
  submitted: boolean;
}

/**
 * Lessons whose video may be finished or swept: the signed-in pupil's own, either submitted and closed, or left
 * open without any "结束" (their class being over is judged on the cloud's clock when they are aged). The lesson
 * open in this page and any lesson whose end is still to be retried are never touched: their segments belong to
 * their own next "结束". Another pupil's lessons, and lessons that name no pupil, are never sent with this pupil's
 * token.
 */
export function keptVideoLessons(
  sessions: readonly LocalLessonSession[],
  openSessionId: string | null,
  studentId: string,
): KeptLesson[] {
  if (studentId === '') return [];
  const kept: KeptLesson[] = [];
  for (const s of sessions) {
    if (s.studentId !== studentId || s.id === openSessionId) continue;
    if (s.status === 'closed') {
      if (s.serverSubmissionStatus === 'submitted') kept.push({ session: s, submitted: true });
    } else if (!hasUnfinishedEnd(s)) {
      kept.push({ session: s, submitted: false });
    }
  }
  return kept;
}

/** A pass ended by a sign-out: what failed then was no try. */
class SignedOut extends Error {}

const sequencesOf = (segments: readonly VideoSegment[]) => segments.map((s) => s.sequence);

function detail(session: LocalLessonSession, segments: readonly VideoSegment[], reason?: string) {
  return { session: session.id, segments: sequencesOf(segments), ...(reason ? { reason } : {}) };
}

function checkSignedIn(deps: KeptVideoDeps): void {
  if (!deps.stillSignedIn()) throw new SignedOut();
}

/** A failure for want of a sign-in: the pupil left, or the cloud no longer took their token. */
function forWantOfSignIn(deps: KeptVideoDeps, err: unknown): boolean {
  if (err instanceof SignedOut || !deps.stillSignedIn()) return true;
  return !!err && typeof err === 'object' && (err as { status?: unknown }).status === 401;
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
    checkSignedIn(deps);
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
  checkSignedIn(deps);
  await deps.completeMediaSession(mediaSessionId);
}

/**
 * Whether the lesson's record holds the video of asset `assetId`. When it does not, the media session is completed
 * once more under its own id, which files a completed video into its record that lacks one, and the cloud is
 * asked again.
 */
async function recordHoldsVideo(
  deps: KeptVideoDeps,
  recordId: string,
  mediaSessionId: string,
  assetId: string,
): Promise<boolean> {
  if ((await deps.recordVideoOf(recordId)) === assetId) return true;
  checkSignedIn(deps);
  await deps.completeMediaSession(mediaSessionId);
  return (await deps.recordVideoOf(recordId)) === assetId;
}

/**
 * Finishes the lesson's video in the cloud when it can be sent as one and sees it filed into the lesson's record,
 * then deletes the segments that the cloud holds in that video. Answers the segments still unsent.
 */
async function sendKeptVideo(
  deps: KeptVideoDeps,
  session: LocalLessonSession,
  segments: VideoSegment[],
): Promise<VideoSegment[]> {
  const recordId = session.serverRecordId;
  if (!recordId) throw new Error(KEPT_VIDEO_LOG.noRecord);
  const stored = session.mediaUpload;
  const key = stored?.idempotencyKey || `${session.id}:video`;
  let mediaSessionId = stored?.serverSessionId ?? '';
  let assetId = stored?.serverAssetId ?? '';
  let mimeType = stored?.mimeType ?? '';
  checkSignedIn(deps);
  let remote = mediaSessionId ? await deps.getMediaSession(mediaSessionId) : null;
  let uploaded = false;
  const video = lessonVideo(segments);
  if (!remote || !isFinishedMediaSession(remote)) {
    if (!video.sendable) {
      deps.log(KEPT_VIDEO_LOG.unsendable, detail(session, segments, video.reason));
      return segments;
    }
    mimeType = video.mimeType;
  }
  if (!remote || !assetId) {
    // The same key names the media session the end made, if any, and tells its asset.
    checkSignedIn(deps);
    const created = await deps.createMediaSession({
      recordId,
      mimeType: mimeType || baseMimeType(segments[0].mimeType),
      durationMs: video.sendable ? video.durationMs : segments.reduce((sum, s) => sum + s.durationMs, 0),
      idempotencyKey: key,
    });
    mediaSessionId = created.session.id;
    assetId = created.asset.id;
    remote = await deps.getMediaSession(mediaSessionId);
  }
  if (!isFinishedMediaSession(remote)) {
    if (!video.sendable) return segments;
    await uploadMissingParts(deps, mediaSessionId, remote, video.segments);
    uploaded = true;
    remote = await deps.getMediaSession(mediaSessionId);
  }
  if (isFinishedMediaSession(remote)) {
    const mediaUpload: MediaUploadState = {
      idempotencyKey: key,
      mimeType: mimeType || baseMimeType(segments[0].mimeType),
      status: remote.status === 'completed' ? 'completed' : 'processing',
      serverSessionId: mediaSessionId,
      serverAssetId: assetId,
      completedAt: stored?.completedAt ?? new Date(deps.now()).toISOString(),
    };
    await deps.updateLocalSession(session.id, { mediaUpload });
  }
  const held = segmentsHeldBy(remote, segments);
  if (held.length > 0) {
    if (!(await recordHoldsVideo(deps, recordId, mediaSessionId, assetId))) {
      deps.log(KEPT_VIDEO_LOG.notInRecord, detail(session, segments));
      return segments;
    }
    await deps.deleteSegmentsById(held.map((s) => s.id));
    deps.log(uploaded ? KEPT_VIDEO_LOG.sent : KEPT_VIDEO_LOG.held, detail(session, held));
  }
  const left = segments.filter((s) => !held.includes(s));
  if (left.length > 0 && isFinishedMediaSession(remote)) deps.log(KEPT_VIDEO_LOG.notHeld, detail(session, left));
  return left;
}

/**
 * Ages what is left of a lesson's video on the cloud's clock: notes when it was first found kept, and deletes it
 * once 7 days have passed since. A lesson left without "结束" counts only once its class is over.
 */
async function ageKeptVideo(deps: KeptVideoDeps, lesson: KeptLesson, left: VideoSegment[]): Promise<void> {
  const cloudNow = deps.clockKnown() ? deps.now() : null;
  if (!lesson.submitted && !classWindowOver(lesson.session, cloudNow)) return;
  const age = keptVideoAge(lesson.session, cloudNow);
  if (age.kind === 'found') {
    await deps.updateLocalSession(lesson.session.id, { keptVideoSince: age.since });
  } else if (age.kind === 'old') {
    await deps.deleteSegmentsById(left.map((s) => s.id));
    deps.log(KEPT_VIDEO_LOG.expired, detail(lesson.session, left));
  }
}

/**
 * One pass over the signed-in pupil's kept videos; every failure is logged and left for the next load. Nothing is
 * sent or deleted offline, so a submitted lesson's video past its 7 days still gets its last try first. A sign-out
 * ends the pass at once, and a try that failed for want of a sign-in is no last try.
 */
export async function sweepKeptVideos(
  deps: KeptVideoDeps,
  openSessionId: string | null,
  studentId: string,
): Promise<void> {
  let lessons: KeptLesson[];
  try {
    lessons = keptVideoLessons(await deps.listLocalSessions(), openSessionId, studentId);
  } catch (err) {
    deps.log(KEPT_VIDEO_LOG.failed, err);
    return;
  }
  for (const lesson of lessons) {
    const { session } = lesson;
    try {
      checkSignedIn(deps);
      const segments = await deps.listSegments(session.id);
      if (segments.length === 0) continue;
      if (lesson.submitted && session.recordingDisabledForLesson === true) {
        // The pupil chose not to be recorded, and the record went so: what survived of the recording goes, unsent.
        await deps.deleteSegments(session.id);
        deps.log(KEPT_VIDEO_LOG.declined, detail(session, segments));
        continue;
      }
      if (!deps.isOnline()) continue;
      let left = segments;
      if (lesson.submitted) {
        try {
          left = await sendKeptVideo(deps, session, segments);
        } catch (err) {
          if (forWantOfSignIn(deps, err)) throw err;
          deps.log(KEPT_VIDEO_LOG.failed, err);
        }
      }
      checkSignedIn(deps);
      // The age is read after the last try, whose answers tell the cloud's time.
      if (left.length > 0) await ageKeptVideo(deps, lesson, left);
    } catch (err) {
      if (forWantOfSignIn(deps, err)) {
        deps.log(KEPT_VIDEO_LOG.signedOut, { session: session.id });
        return;
      }
      deps.log(KEPT_VIDEO_LOG.failed, err);
    }
  }
}

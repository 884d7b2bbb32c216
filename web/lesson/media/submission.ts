// The browser form's submission of an ended lesson: synchronise the draft, upload the stored video segments
// as the parts of one cloud media session, then submit the draft as the course record. Every step leaves its
// marks in the local session and the segments, so a later "结束" continues where this one stopped; a video
// problem never holds the record back, it is then submitted without video and its segments are kept.
import type { LessonCheckpoint } from '../checkpoint/records';
import type { LocalLessonSession, MediaUploadState, VideoSegment } from '../db/records';
import type { DraftSyncOutcome, SyncDraftInput } from '../drafts/records';
import { isDraftVersionConflict } from '../drafts/version-conflict';
import { mayRemakeLostDraft } from '../drafts/lost-draft';
import type { SummaryReport } from '../report/summary-report';
import { lessonVideo, VIDEO_PARTS_TEXT } from './video-parts';
import type {
  BrowserRecordInput,
  CreateMediaSessionInput,
  MediaAsset,
  MediaPart,
  MediaSession,
  PartUploadCredential,
} from './api';

export type SubmissionPhase = 'saving' | 'queued' | 'uploading' | 'confirming' | 'submitting' | 'completed' | 'failed';

export interface SubmissionProgress {
  phase: SubmissionPhase;
  message: string;
  current?: number;
  total?: number;
}

export const SUBMISSION_TEXT = {
  missingSession: '本地课堂草稿不存在，无法继续提交。',
  noDraft: '浏览器课堂没有取得服务端草稿编号。',
  syncing: '正在同步课堂草稿…',
  resubmitting: '正在补写课堂记录…',
  noSegments: VIDEO_PARTS_TEXT.none,
  mixedTypes: VIDEO_PARTS_TEXT.mixedTypes,
  separateRuns: VIDEO_PARTS_TEXT.separateRuns,
  queued: (n: number) => `正在创建媒体上传队列，共 ${n} 段…`,
  confirmed: (i: number, n: number) => `已确认第 ${i}/${n} 段`,
  uploading: (i: number, n: number) => `正在上传第 ${i}/${n} 段…`,
  retrying: (i: number, n: number, seconds: number, attempt: number) =>
    `第 ${i}/${n} 段上传失败，${seconds} 秒后第 ${attempt} 次重试…`,
  uploadGivenUp: '录像上传失败，先提交课堂记录（本节暂无录像）…',
  confirmingAll: '正在确认全部录像分段…',
  confirmGivenUp: '录像确认失败，先提交课堂记录（本节暂无录像）…',
  prepareGivenUp: '录像准备失败，先提交课堂记录（本节暂无录像）…',
  submittingWithMedia: '媒体已确认，正在提交课堂记录…',
  submitting: '正在提交课堂记录…',
  mediaAtSubmitGivenUp: '录像确认异常，先提交课堂记录（本节暂无录像）…',
  doneWithMedia: '课堂记录和媒体已提交',
  done: '课堂记录已提交',
  doneVideoKept: '课堂记录已提交；录像没有上传，保留在本机，下次打开课堂时补传',
  doneVideoUnconfirmed: '课堂记录已提交；云端尚未确认录像归入本节记录，录像保留在本机，下次打开课堂时核对',
  videoUnconfirmed: '云端尚未确认录像归入本节课堂记录，录像分段保留在本机：',
  localWriteFailed: '本机课堂状态写入失败，提交按页面中的课堂继续：',
  segmentMarkFailed: '本机录像分段的上传标记写入失败，按页面记录继续：',
  failedPrefix: '提交未完成：',
  cleanupFailed: '课堂已提交，但本地媒体分段清理失败：',
} as const;

/**
 * The pauses before each repeat of a failed part: a short drop of the network (about 30 s in all) is ridden
 * out before the video is given up.
 */
export const PART_RETRY_WAITS_MS = [2000, 4000, 8000, 16_000] as const;
export const PART_ATTEMPTS = PART_RETRY_WAITS_MS.length + 1;

const MEDIA_WORDS = [
  '录像',
  '视频',
  '媒体',
  '分段',
  '上传',
  '确认',
  '完整性',
  'sha256',
  'media',
  'video',
  'upload',
  'part',
  'commit',
  'complete',
];

function textOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function isMediaFailure(error: unknown): boolean {
  const text = textOf(error).toLowerCase();
  return MEDIA_WORDS.some((word) => text.includes(word));
}

export { baseMimeType } from './video-parts';

/** The cloud's media calls and the stored segments they carry, as the submission and the kept-video sweep use them. */
export interface MediaUploadDeps {
  putLocalSession: (session: LocalLessonSession) => Promise<void>;
  listSegments: (sessionId: string) => Promise<VideoSegment[]>;
  updateSegment: (id: string, patch: Partial<VideoSegment>) => Promise<VideoSegment>;
  deleteSegments: (sessionId: string) => Promise<void>;
  createMediaSession: (input: CreateMediaSessionInput) => Promise<{ session: MediaSession; asset: MediaAsset }>;
  getMediaSession: (sessionId: string) => Promise<MediaSession>;
  registerMediaPart: (
    sessionId: string,
    sequence: number,
    size: number,
  ) => Promise<{ part: MediaPart; credential: PartUploadCredential }>;
  uploadPartBlob: (credential: PartUploadCredential, blob: Blob) => Promise<void>;
  sha256Hex: (blob: Blob) => Promise<string>;
  completeMediaPart: (sessionId: string, sequence: number, size: number, sha256: string) => Promise<MediaPart>;
  completeMediaSession: (sessionId: string) => Promise<MediaSession>;
}

export interface SubmissionDeps extends MediaUploadDeps {
  /**
   * A lesson the cloud took whose closed state this computer could not store: kept by the page, to be stored once
   * a write goes through again (until then the stored lesson still reads as open).
   */
  keepClosingForLater?: (session: LocalLessonSession) => void;
  getLocalSession: (id: string) => Promise<LocalLessonSession | null>;
  deleteSegmentsById: (ids: readonly string[]) => Promise<void>;
  syncClassroomDraft: (input: SyncDraftInput) => Promise<DraftSyncOutcome>;
  /** `lessonOwner` of the signed-in pupil; without one, a draft the cloud has lost is never made again. */
  signedInPupil?: () => string;
  submitBrowserRecord: (input: BrowserRecordInput) => Promise<{ recordId: string; submissionStatus: string }>;
  /** The asset id of the video the cloud's record holds, null for none; rejects when nobody can tell. */
  recordVideoOf: (recordId: string) => Promise<string | null>;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  log: (message: string, error: unknown) => void;
}

const isDone = (media: MediaUploadState | undefined) => media?.status === 'processing' || media?.status === 'completed';

/**
 * The segments of a submitted lesson that may go: those the cloud holds in a finished video, or all of them when
 * the pupil switched video off for the lesson. Anything else is the video's only copy and stays for later.
 * `committedNow` names the segments this submission saw committed whose mark could not be stored.
 */
export function sentSegments(
  session: LocalLessonSession,
  segments: readonly VideoSegment[],
  committedNow: ReadonlySet<string> = new Set(),
): VideoSegment[] {
  if (session.recordingDisabledForLesson === true) return [...segments];
  if (!isDone(session.mediaUpload)) return [];
  return segments.filter((s) => s.uploadStatus === 'committed' || committedNow.has(s.id));
}

/**
 * Whether the video of a submitted lesson may leave this computer: only once the cloud's record names it. A taken
 * record and a completed media session are no proof (the record may be an earlier one that went in without video,
 * or the video was refused). True when there is no video to prove; rejects when nobody can tell.
 */
export async function videoInRecord(
  session: LocalLessonSession,
  recordId: string | undefined,
  recordVideoOf: (recordId: string) => Promise<string | null>,
): Promise<boolean> {
  const media = session.mediaUpload;
  if (session.recordingDisabledForLesson === true || !isDone(media)) return true;
  if (!recordId) return false;
  return (await recordVideoOf(recordId)) === media!.serverAssetId;
}

async function deleteSentSegments(
  deps: Pick<SubmissionDeps, 'listSegments' | 'deleteSegments' | 'deleteSegmentsById'>,
  session: LocalLessonSession,
  committedNow: ReadonlySet<string>,
): Promise<void> {
  const stored = await deps.listSegments(session.id);
  const sent = sentSegments(session, stored, committedNow);
  if (sent.length === 0) return;
  if (sent.length === stored.length) await deps.deleteSegments(session.id);
  else await deps.deleteSegmentsById(sent.map((s) => s.id));
}

export interface SubmitBrowserLessonInput {
  localSessionId: string;
  courseId: string;
  recordVideo: boolean;
  skipVideo: boolean;
  checkpoint: LessonCheckpoint;
  endedAt: string;
  summaryReport: SummaryReport;
  /**
   * The page's copy of the lesson. It is ahead of the stored one when this computer could not store the last
   * changes (a full disk): the submission then goes on from it, since the cloud is the lesson's second copy.
   */
  session?: LocalLessonSession | null;
  onSessionChange?: (session: LocalLessonSession) => void;
  /** After every write of the lesson: null once it is stored as the page holds it, else the write's failure. */
  onLocalWrite?: (failure: unknown) => void;
  onProgress?: (progress: SubmissionProgress) => void;
}

/** The newer of the stored lesson and the page's copy; the page's copy when they are as new. */
function newerSession(
  stored: LocalLessonSession | null,
  page: LocalLessonSession | null | undefined,
): LocalLessonSession | null {
  if (!page || !stored) return page ?? stored;
  return stored.updatedAt > page.updatedAt ? stored : page;
}

type Draft = DraftSyncOutcome;

export async function submitBrowserLesson(
  deps: SubmissionDeps,
  input: SubmitBrowserLessonInput,
): Promise<LocalLessonSession> {
  const iso = () => new Date(deps.now()).toISOString();
  const progress = (phase: SubmissionPhase, message: string, current?: number, total?: number) =>
    input.onProgress?.({
      phase,
      message,
      ...(current === undefined ? {} : { current }),
      ...(total === undefined ? {} : { total }),
    });
  let session: LocalLessonSession | null = null;
  // The failure of the last write of the lesson while the page's copy is ahead of the stored one; null once a
  // write stores it whole. The cloud is the lesson's second copy: a local write that fails never stops the end.
  let unkept: unknown = null;
  // Segments seen committed in the cloud whose mark could not be stored.
  const committedNow = new Set<string>();

  const store = async (next: LocalLessonSession) => {
    try {
      await deps.putLocalSession(next);
      unkept = null;
    } catch (err) {
      unkept = err;
      deps.log(SUBMISSION_TEXT.localWriteFailed, err);
    }
    input.onLocalWrite?.(unkept);
  };

  const patch = async (fields: Partial<LocalLessonSession>, clear: (keyof LocalLessonSession)[] = []) => {
    if (!session) throw new Error(SUBMISSION_TEXT.missingSession);
    const at = iso();
    const next: Record<string, unknown> = { ...session, ...fields, updatedAt: at, lastCheckpointAt: at };
    for (const key of clear) delete next[key];
    session = next as unknown as LocalLessonSession;
    await store(session);
    input.onSessionChange?.(session);
    return session;
  };

  /** A segment's upload mark; the upload goes on when it cannot be stored (the page remembers a commit). */
  const markSegment = async (segment: VideoSegment, fields: Partial<VideoSegment>) => {
    if (fields.uploadStatus === 'committed') committedNow.add(segment.id);
    try {
      await deps.updateSegment(segment.id, fields);
    } catch (err) {
      deps.log(SUBMISSION_TEXT.segmentMarkFailed, err);
    }
  };

  try {
    let stored: LocalLessonSession | null = null;
    try {
      stored = await deps.getLocalSession(input.localSessionId);
    } catch (err) {
      if (!input.session) throw err;
    }
    session = newerSession(stored, input.session);
    if (!session) throw new Error(SUBMISSION_TEXT.missingSession);
    let uploadVideo = input.recordVideo && !input.skipVideo;
    let skip = input.skipVideo;

    await patch({ status: 'paused', checkpoint: input.checkpoint, serverSubmissionStatus: 'pending' }, [
      'serverSubmissionError',
    ]);
    progress('saving', SUBMISSION_TEXT.syncing);

    const syncDraft = async (): Promise<Draft> => {
      const current = session as LocalLessonSession;
      const pupil = deps.signedInPupil?.() ?? '';
      const outcome = await deps.syncClassroomDraft({
        courseId: input.courseId,
        idempotencyKey: current.id,
        checkpoint: input.checkpoint,
        recordId: current.serverRecordId,
        revision: current.serverRevision,
        remakeLostDraft: mayRemakeLostDraft(current, pupil),
      });
      if (!outcome) throw new Error(SUBMISSION_TEXT.noDraft);
      await patch({
        serverRecordId: outcome.recordId,
        serverRevision: outcome.revision,
        serverRecordStudentId: pupil,
        serverSyncStatus: 'synced',
        serverSyncedAt: iso(),
      });
      return outcome;
    };

    const submitOnce = (draft: Draft) =>
      deps.submitBrowserRecord({
        recordId: draft.recordId,
        revision: draft.revision,
        courseId: input.courseId,
        checkpoint: input.checkpoint,
        endedAt: input.endedAt,
        summaryReport: input.summaryReport,
        skipVideo: skip,
      });
    const resubmit = async (draft: Draft) => {
      progress('submitting', SUBMISSION_TEXT.resubmitting);
      await submitOnce(draft);
    };

    let videoGivenUp = false;
    // An answer lost on the way proves nothing either: the video then stays for the kept-video pass.
    const videoFiled = async (): Promise<boolean> => {
      try {
        return await videoInRecord(session as LocalLessonSession, draft.recordId, deps.recordVideoOf);
      } catch (err) {
        deps.log(SUBMISSION_TEXT.videoUnconfirmed, err);
        return false;
      }
    };
    const complete = async (message: string) => {
      const current = session as LocalLessonSession;
      // The record is in: the lesson is closed as submitted, in the page at least.
      await patch({
        status: 'closed',
        serverSubmissionStatus: 'submitted',
        serverSubmittedAt: current.serverSubmittedAt ?? iso(),
      });
      // Left for the kept-video pass, which files it into the record before it deletes anything.
      const filed = await videoFiled();
      try {
        // Also when the closed state could not be stored: deleting what the cloud holds frees the space it needs.
        if (filed) await deleteSentSegments(deps, session as LocalLessonSession, committedNow);
      } catch (err) {
        deps.log(SUBMISSION_TEXT.cleanupFailed, err);
      }
      if (unkept) await store(session as LocalLessonSession);
      if (unkept) deps.keepClosingForLater?.(session as LocalLessonSession);
      const said = videoGivenUp ? SUBMISSION_TEXT.doneVideoKept : message;
      progress('completed', filed ? said : SUBMISSION_TEXT.doneVideoUnconfirmed);
      return session as LocalLessonSession;
    };

    const giveUpVideo = async (message: string, error: unknown) => {
      deps.log(message, error);
      videoGivenUp = true;
      uploadVideo = false;
      skip = true;
      const media = (session as LocalLessonSession).mediaUpload;
      if (media) await patch({ mediaUpload: { ...media, status: 'failed', error: textOf(error) } });
      progress('submitting', message);
    };

    let draft = await syncDraft();
    if (draft.submitted) {
      // The record is in already (an earlier end's answer was lost): no second one is made, and the video goes
      // into that record's media session, under the same key and only the parts it lacks, if it is not there yet.
      if (uploadVideo && !isDone(session.mediaUpload)) await uploadSegments();
      await resubmit(draft);
      return await complete(uploadVideo ? SUBMISSION_TEXT.doneWithMedia : SUBMISSION_TEXT.done);
    }

    if (uploadVideo && !isDone(session.mediaUpload)) {
      await uploadSegments();
    }

    const videoStillToSend = uploadVideo;
    progress('submitting', videoStillToSend ? SUBMISSION_TEXT.submittingWithMedia : SUBMISSION_TEXT.submitting);
    await patch({ serverSubmissionStatus: 'submitting' }, ['serverSubmissionError']);

    const submission = async () => {
      if (draft.submitted) return resubmit(draft);
      try {
        await submitOnce(draft);
      } catch (err) {
        if (!isDraftVersionConflict(err)) throw err;
        draft = await syncDraft();
        if (draft.submitted) return resubmit(draft);
        await submitOnce(draft);
      }
    };
    try {
      await submission();
    } catch (err) {
      if (!(videoStillToSend && isMediaFailure(err))) throw err;
      await giveUpVideo(SUBMISSION_TEXT.mediaAtSubmitGivenUp, err);
      await submission();
    }
    return await complete(videoStillToSend ? SUBMISSION_TEXT.doneWithMedia : SUBMISSION_TEXT.done);

    async function uploadSegments(): Promise<void> {
      let segments: VideoSegment[];
      let mime: string;
      let key: string;
      let mediaSessionId: string;
      let n: number;
      try {
        // What cannot be sent as one video (no segment, mixed types, a run kept apart) stays on the device.
        const video = lessonVideo(await deps.listSegments((session as LocalLessonSession).id));
        if (!video.sendable) throw new Error(video.reason);
        segments = video.segments;
        n = segments.length;
        mime = video.mimeType;
        const stored = (session as LocalLessonSession).mediaUpload;
        key = stored?.idempotencyKey || `${(session as LocalLessonSession).id}:video`;
        const duration = video.durationMs;
        let assetId = stored?.serverAssetId ?? '';
        mediaSessionId = stored?.serverSessionId ?? '';
        if (!mediaSessionId) {
          progress('queued', SUBMISSION_TEXT.queued(n), undefined, n);
          const created = await deps.createMediaSession({
            recordId: draft.recordId,
            mimeType: mime,
            durationMs: duration,
            idempotencyKey: key,
          });
          mediaSessionId = created.session.id;
          assetId = created.asset.id;
        }
        await patch({
          mediaUpload: {
            idempotencyKey: key,
            mimeType: mime,
            status: 'uploading',
            serverSessionId: mediaSessionId,
            serverAssetId: assetId,
          },
        });
      } catch (err) {
        await giveUpVideo(SUBMISSION_TEXT.prepareGivenUp, err);
        return;
      }

      try {
        const remote = await deps.getMediaSession(mediaSessionId);
        const bySequence = new Map((remote.parts ?? []).map((part) => [part.sequence, part]));
        for (let i = 1; i <= n; i++) {
          const segment = segments[i - 1];
          const held = bySequence.get(segment.sequence);
          if (held?.status === 'committed') {
            if (segment.uploadStatus === 'committed') committedNow.add(segment.id);
            else await markCommitted(segment, held.sha256, held.id);
            progress('uploading', SUBMISSION_TEXT.confirmed(i, n), i, n);
            continue;
          }
          await uploadPart(segment, i, n);
        }
      } catch (err) {
        await giveUpVideo(SUBMISSION_TEXT.uploadGivenUp, err);
        return;
      }

      try {
        progress('confirming', SUBMISSION_TEXT.confirmingAll, undefined, n);
        const done = await deps.completeMediaSession(mediaSessionId);
        const media = (session as LocalLessonSession).mediaUpload as MediaUploadState;
        await patch({
          mediaUpload: {
            idempotencyKey: key,
            mimeType: mime,
            status: done.status === 'completed' ? 'completed' : 'processing',
            serverSessionId: media.serverSessionId,
            serverAssetId: media.serverAssetId,
            completedAt: iso(),
          },
        });
      } catch (err) {
        await giveUpVideo(SUBMISSION_TEXT.confirmGivenUp, err);
      }

      async function markCommitted(segment: VideoSegment, sha: string, partId: string) {
        await markSegment(segment, {
          uploadStatus: 'committed',
          sha256: sha,
          serverPartId: partId,
          committedAt: iso(),
          uploadError: undefined,
        });
      }

      // One part, tried again after a pause when it fails; the last failure gives the video up.
      async function uploadPart(segment: VideoSegment, i: number, total: number) {
        let attempts = segment.uploadAttempts ?? 0;
        let sha = segment.sha256;
        for (let attempt = 1; ; attempt++) {
          progress('uploading', SUBMISSION_TEXT.uploading(i, total), i, total);
          attempts += 1;
          await markSegment(segment, {
            uploadStatus: 'uploading',
            uploadAttempts: attempts,
            uploadError: undefined,
          });
          try {
            const { part, credential } = await deps.registerMediaPart(mediaSessionId, segment.sequence, segment.size);
            if (part.status === 'committed') {
              await markCommitted(segment, part.sha256, part.id);
              return;
            }
            // The checksum is needed only to confirm the part: it is taken while the part goes up.
            const [digest] = await Promise.all([
              sha ? Promise.resolve(sha) : deps.sha256Hex(segment.blob),
              deps.uploadPartBlob(credential, segment.blob),
            ]);
            sha = digest;
            const confirmed = await deps.completeMediaPart(mediaSessionId, segment.sequence, segment.size, sha);
            await markCommitted(segment, sha, confirmed.id);
            return;
          } catch (err) {
            // The mark is a hint for the next attempt; the failure itself is what counts.
            await markSegment(segment, { uploadStatus: 'failed', uploadError: textOf(err) });
            if (attempt >= PART_ATTEMPTS) throw err;
            const wait = PART_RETRY_WAITS_MS[attempt - 1];
            progress('uploading', SUBMISSION_TEXT.retrying(i, total, Math.round(wait / 1000), attempt), i, total);
            await deps.sleep(wait);
          }
        }
      }
    }
  } catch (err) {
    await markFailed(err);
    throw err;
  }

  async function markFailed(error: unknown) {
    let stored: LocalLessonSession | null = null;
    try {
      stored = await deps.getLocalSession(input.localSessionId);
    } catch {
      stored = null;
    }
    // A page's copy ahead of the stored one is the lesson: the stored one would take back the last changes.
    const base = unkept ? session : (stored ?? session);
    if (base) {
      const media =
        base.mediaUpload && !isDone(base.mediaUpload)
          ? { ...base.mediaUpload, status: 'failed' as const, error: textOf(error) }
          : base.mediaUpload;
      const at = iso();
      const failed: LocalLessonSession = {
        ...base,
        status: 'paused',
        ...(media ? { mediaUpload: media } : {}),
        serverSubmissionStatus: 'failed',
        serverSubmissionError: textOf(error),
        updatedAt: at,
        lastCheckpointAt: at,
      };
      // The failure reaches the caller anyway; this mark only helps the next attempt.
      await store(failed);
      input.onSessionChange?.(failed);
    }
    progress('failed', SUBMISSION_TEXT.failedPrefix + textOf(error));
  }
}

// The browser form's road for the lesson video and the final record: a cloud media session whose numbered
// parts are the stored 30-second segments, each registered, put to its own address and confirmed with its
// size and SHA-256, and the submission that turns the cloud draft into the course record. Every operation
// exists only in the browser form; the desktop uploads one file through its own commands.
import { apiRequest } from '../../account/cloud';
import { SLOWEST_UPLINK_BYTES_PER_SECOND, STALL_LIMIT_MS, withinStallLimit } from '../../account/stall-watch';
import { isDesktopShell } from '../../core/bridge';
import type { LessonCheckpoint } from '../checkpoint/records';
import { buildRecordDraftBody } from '../drafts/body';
import type { RecordDraftBody } from '../drafts/records';
import type { SummaryReport } from '../report/summary-report';

export interface MediaPart {
  id: string;
  sequence: number;
  status: string;
  sha256: string;
}

export interface MediaSession {
  id: string;
  status: string;
  parts: MediaPart[];
}

export interface MediaAsset {
  id: string;
}

/** Where and how one part goes up; other keys the cloud sends (key, expiry) are not read here. */
export interface PartUploadCredential {
  upload_url: string;
  method?: string;
  headers?: Record<string, string>;
}

export const BROWSER_ONLY_SUFFIX = ' 仅用于浏览器课堂。';
export const MEDIA_LABELS = {
  createMediaSession: '媒体分段上传',
  getMediaSession: '媒体会话恢复',
  registerMediaPart: '媒体分段登记',
  uploadPartBlob: '媒体 Blob 上传',
  sha256Hex: '媒体完整性校验',
  completeMediaPart: '媒体分段确认',
  completeMediaSession: '媒体会话完成',
  submitBrowserRecord: '浏览器课堂提交',
} as const;
export const NO_DIGEST_TEXT = '当前环境不支持媒体完整性校验。';
export const uploadFailedText = (status: number) => `媒体分段上传失败（${status}）`;

/** Refuses at once in the desktop form, before any request or any work. */
function browserOnly(operation: keyof typeof MEDIA_LABELS): void {
  if (isDesktopShell()) throw new Error(MEDIA_LABELS[operation] + BROWSER_ONLY_SUFFIX);
}

const SESSIONS = '/student/media/sessions';

/**
 * A cloud call of the end of a lesson must end: over a connection that stalls without failing (the network up,
 * the way out gone) a request never settles, and the end would keep its veil up until a reload. A call that
 * makes no progress for the stall limit fails with its own text, and the end takes its failure path (the pupil
 * presses "结束" again). A call that keeps moving, such as a record with a large document on a slow uplink,
 * runs as long as it needs.
 */
export const MEDIA_STALL_LIMIT_MS = STALL_LIMIT_MS;
/**
 * A part goes up by fetch, the one way to send it with no cookies whatever the address; fetch reports no
 * progress of a body, so its limit grows with the part instead: the stall limit plus the part at the slowest
 * uplink still worth waiting for (about 1 Mbit/s). A 30 s segment of a few megabytes stays within a minute.
 */
export const PART_FLOOR_BYTES_PER_SECOND = SLOWEST_UPLINK_BYTES_PER_SECOND;
export function partUploadLimitMs(size: number): number {
  return MEDIA_STALL_LIMIT_MS + Math.ceil((Math.max(0, size) * 1000) / PART_FLOOR_BYTES_PER_SECOND);
}
/** The text of a call of `operation` given up for want of progress. */
export const mediaStallText = (operation: keyof typeof MEDIA_LABELS) =>
  `${MEDIA_LABELS[operation]}超时，请检查网络后重试`;

function call<T>(operation: keyof typeof MEDIA_LABELS, path: string, init: RequestInit = {}): Promise<T> {
  return withinStallLimit(MEDIA_STALL_LIMIT_MS, mediaStallText(operation), (signal, watch) =>
    apiRequest<T>(path, { ...init, signal, onProgress: watch.progress }),
  );
}

function post<T>(operation: keyof typeof MEDIA_LABELS, path: string, body?: unknown): Promise<T> {
  return call<T>(operation, path, { method: 'POST', ...(body === undefined ? {} : { body: JSON.stringify(body) }) });
}

export interface CreateMediaSessionInput {
  recordId: string;
  mimeType: string;
  durationMs: number;
  idempotencyKey: string;
}

export async function createMediaSession(
  input: CreateMediaSessionInput,
): Promise<{ session: MediaSession; asset: MediaAsset }> {
  browserOnly('createMediaSession');
  const data = await post<{ session: MediaSession; asset: MediaAsset }>('createMediaSession', SESSIONS, {
    record_id: input.recordId,
    kind: 'video',
    mime_type: input.mimeType,
    duration_ms: Math.max(0, Math.round(input.durationMs)),
    idempotency_key: input.idempotencyKey,
  });
  return { session: data.session, asset: data.asset };
}

export async function getMediaSession(sessionId: string): Promise<MediaSession> {
  browserOnly('getMediaSession');
  return call<MediaSession>('getMediaSession', `${SESSIONS}/${sessionId}`);
}

export async function registerMediaPart(
  sessionId: string,
  sequence: number,
  size: number,
): Promise<{ part: MediaPart; credential: PartUploadCredential }> {
  browserOnly('registerMediaPart');
  const data = await post<{ part: MediaPart; upload_credential: PartUploadCredential }>(
    'registerMediaPart',
    `${SESSIONS}/${sessionId}/parts`,
    { sequence, size },
  );
  return { part: data.part, credential: data.upload_credential };
}

const ABSOLUTE_HTTP = /^https?:\/\//i;

/** An absolute http(s) address as it is; anything else is taken relative to the page's origin. */
export function partUploadAddress(uploadUrl: string, origin: string): string {
  if (ABSOLUTE_HTTP.test(uploadUrl)) return uploadUrl;
  return new URL(uploadUrl, `${origin}/`).toString();
}

function pageOrigin(): string {
  return typeof window !== 'undefined' ? window.location.origin : 'http://localhost';
}

export async function uploadPartBlob(credential: PartUploadCredential, blob: Blob): Promise<void> {
  browserOnly('uploadPartBlob');
  // The address is the permission: no bearer token, no session header, no cookies; the browser sets the length.
  const headers = new Headers();
  for (const [name, value] of Object.entries(credential.headers ?? {})) {
    if (name.toLowerCase() !== 'content-length') headers.set(name, value);
  }
  const response = await withinStallLimit(partUploadLimitMs(blob.size), mediaStallText('uploadPartBlob'), (signal) =>
    fetch(partUploadAddress(credential.upload_url, pageOrigin()), {
      method: credential.method || 'PUT',
      headers,
      body: blob,
      credentials: 'omit',
      signal,
    }),
  );
  if (response.status < 200 || response.status > 299) throw new Error(uploadFailedText(response.status));
}

export async function sha256Hex(blob: Blob): Promise<string> {
  browserOnly('sha256Hex');
  const subtle = globalThis.crypto?.subtle;
  if (!subtle || typeof subtle.digest !== 'function') throw new Error(NO_DIGEST_TEXT);
  const digest = new Uint8Array(await subtle.digest('SHA-256', await blob.arrayBuffer()));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export async function completeMediaPart(
  sessionId: string,
  sequence: number,
  size: number,
  sha256: string,
): Promise<MediaPart> {
  browserOnly('completeMediaPart');
  const data = await post<{ part: MediaPart }>(
    'completeMediaPart',
    `${SESSIONS}/${sessionId}/parts/${sequence}/complete`,
    {
      size,
      sha256,
    },
  );
  return data.part;
}

export async function completeMediaSession(sessionId: string): Promise<MediaSession> {
  browserOnly('completeMediaSession');
  const data = await post<{ session: MediaSession }>('completeMediaSession', `${SESSIONS}/${sessionId}/complete`);
  return data.session;
}

export interface BrowserRecordInput {
  recordId: string;
  revision: number;
  courseId: string;
  checkpoint: LessonCheckpoint;
  endedAt: string;
  summaryReport: SummaryReport;
  skipVideo?: boolean;
}

export type BrowserRecordBody = RecordDraftBody & {
  ended_at: string;
  summary_report: SummaryReport;
  skip_video: boolean;
};

export function browserRecordBody(input: BrowserRecordInput): BrowserRecordBody {
  return {
    ...buildRecordDraftBody(input.courseId, input.checkpoint, input.revision),
    ended_at: input.endedAt,
    summary_report: input.summaryReport,
    skip_video: input.skipVideo === true,
  };
}

export async function submitBrowserRecord(
  input: BrowserRecordInput,
): Promise<{ recordId: string; submissionStatus: string }> {
  browserOnly('submitBrowserRecord');
  const data = await post<{ record_id: string; submission_status: string }>(
    'submitBrowserRecord',
    `/student/records/${input.recordId}/submit`,
    browserRecordBody(input),
  );
  return { recordId: data.record_id, submissionStatus: data.submission_status };
}

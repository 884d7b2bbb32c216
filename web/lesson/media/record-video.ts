// Whether the cloud's record of a lesson holds its video: the one proof that lets a kept video's segments go.
// A completed media session is none: its completion may have landed after the record went in without video, or
// the record may have been refused its video, and then the session's video is in no record.
import { apiRequest } from '../../account/cloud';
import { withinStallLimit } from '../../account/stall-watch';
import { isDesktopShell } from '../../core/bridge';
import { BROWSER_ONLY_SUFFIX, MEDIA_STALL_LIMIT_MS } from './api';

export const RECORD_VIDEO_TEXT = {
  label: '课堂记录录像查询',
  notListed: '云端课堂记录中没有找到本节记录，无法确认录像是否已归入。',
  stalled: '课堂记录录像查询超时，请检查网络后重试',
} as const;

/** The video asset id a listed record names, or null when it names none. */
function videoAssetOf(record: unknown): string | null {
  if (!record || typeof record !== 'object') return null;
  const video = (record as { video?: unknown }).video;
  if (!video || typeof video !== 'object') return null;
  const assetId = (video as { asset_id?: unknown }).asset_id;
  return typeof assetId === 'string' && assetId !== '' ? assetId : null;
}

/**
 * The id of the video asset that the pupil's record `recordId` holds, or null when it holds none. Rejects when the
 * cloud cannot be asked or does not list the record: then nobody can tell, which is never taken as an answer.
 */
export async function recordVideoOf(recordId: string): Promise<string | null> {
  if (isDesktopShell()) throw new Error(RECORD_VIDEO_TEXT.label + BROWSER_ONLY_SUFFIX);
  const records = await withinStallLimit(MEDIA_STALL_LIMIT_MS, RECORD_VIDEO_TEXT.stalled, (signal, watch) =>
    apiRequest<unknown>('/student/records', { signal, onProgress: watch.progress }),
  );
  const record = Array.isArray(records)
    ? records.find(
        (r: unknown) => !!r && typeof r === 'object' && (r as { record_id?: unknown }).record_id === recordId,
      )
    : undefined;
  if (!record) throw new Error(RECORD_VIDEO_TEXT.notListed);
  return videoAssetOf(record);
}

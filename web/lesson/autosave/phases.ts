// The autosave's visible state: one phase with its message, and the time of the last local save.
import { STALL_LIMIT_MS } from '../../account/stall-watch';

export type AutosavePhase = 'idle' | 'pending' | 'saving' | 'saved' | 'syncing' | 'synced' | 'conflict' | 'error';

export interface DraftAutosaveState {
  phase: AutosavePhase;
  message: string;
  /** `updatedAt` of the session at the last successful local save; null until then. */
  savedAt: string | null;
}

export const AUTOSAVE_MESSAGES = {
  pending: '课堂有未保存更改',
  saving: '正在保存课堂草稿…',
  saved: '课堂草稿已保存到本地',
  syncing: '正在同步课堂草稿…',
  synced: '课堂草稿已同步',
  conflict: '同步版本冲突，本地草稿已保留',
  waitingForNetwork: '课堂草稿已保存在本地，等待网络恢复',
  localFailurePrefix: '本地保存失败：',
  /** The local save failed, and the draft reached the cloud all the same. */
  notKeptButSynced: (why: string) => `本地保存失败：${why}；课堂草稿已同步到云端，没有保存在这台电脑上`,
} as const;

export const INITIAL_AUTOSAVE_STATE: DraftAutosaveState = { phase: 'idle', message: '', savedAt: null };

/** A save not forced runs at this period while the lesson is open. */
export const AUTOSAVE_INTERVAL_MS = 5000;
/** Unforced syncs are at least this far apart (measured between their starts). */
export const SYNC_MIN_GAP_MS = 2000;
/** A burst of changes is saved once, this long after the last. */
export const DIRTY_DEBOUNCE_MS = 500;
/**
 * The longest the periodic save leaves the lesson unsaved while the pupil draws, counted from the start of the last
 * local save: beyond it a tick saves even with the pen down.
 */
export const PEN_HOLD_LIMIT_MS = 15_000;
/**
 * Longest a cloud synchronisation may go without progress. A cloud that takes a request and never answers
 * must not hold the end of a lesson, which waits for a last synchronisation, for ever; a draft that keeps
 * moving (tens of megabytes with a reference document, on a slow uplink) must not be cut off either. In the
 * desktop form the native command watches its own connection and the page waits for its answer.
 */
export const DRAFT_SYNC_STALL_MS = STALL_LIMIT_MS;
export const DRAFT_SYNC_STALL_TEXT = '课堂草稿同步超时';

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The one entry point of the draft synchronisation; it asks which form it runs in at every call.
import { isDesktopShell } from '../../core/bridge';
import { syncDraftDesktop } from './desktop';
import { syncDraftHttp } from './http';
import type { DraftSyncOutcome, SyncDraftInput } from './records';

export function syncClassroomDraft(input: SyncDraftInput): Promise<DraftSyncOutcome> {
  return isDesktopShell() ? syncDraftDesktop(input) : syncDraftHttp(input);
}

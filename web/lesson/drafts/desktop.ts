// The desktop form's draft synchronisation: one native command does the cloud calls; the page hands it
// the draft body as JSON text, and the native side sets the revision it actually sends.
import { invokeCommand } from '../../core/bridge';
import { buildRecordDraftBody } from './body';
import type { DraftSyncOutcome, DraftSyncResult, SyncDraftInput } from './records';

export const SYNC_DRAFT_COMMAND = 'sync_classroom_draft';

export function syncDraftArgs(input: SyncDraftInput): Record<string, unknown> {
  const body = buildRecordDraftBody(input.courseId, input.checkpoint, input.revision ?? 0);
  const args: Record<string, unknown> = {
    courseId: input.courseId,
    idempotencyKey: input.idempotencyKey,
    startedAt: input.checkpoint.startedAt,
    updatePayload: JSON.stringify(body),
  };
  // A first synchronisation has neither; the keys are then left out rather than sent as null.
  if (input.recordId !== undefined && input.recordId !== null) args.recordId = input.recordId;
  if (input.revision !== undefined && input.revision !== null) args.revision = input.revision;
  return args;
}

/** Rejects with the command's failure text (a string), which carries the cloud's own words on a conflict. */
export async function syncDraftDesktop(input: SyncDraftInput): Promise<DraftSyncOutcome> {
  // The page sees nothing of the bytes on the wire; the native command gives up a call that stops moving
  // by itself, so the page does not cut a slow one short.
  input.watch?.standDown();
  const result = await invokeCommand<DraftSyncResult>(SYNC_DRAFT_COMMAND, syncDraftArgs(input));
  return { recordId: result.record_id, revision: result.revision, submitted: result.submitted === true };
}

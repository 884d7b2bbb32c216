// The browser form's draft synchronisation: create the draft when the caller holds no usable record id or
// revision, replace it, and repair one version conflict by asking for the draft again under the same
// idempotency key and replacing it at the revision the cloud now holds. A draft the cloud has lost is
// repaired the same way, when the caller allows it (`remakeLostDraft`): the creation call with the same key
// makes it again, and the lesson goes on there.
import { apiRequest } from '../../account/cloud';
import { buildRecordDraftBody, draftCreationBody } from './body';
import { isDraftConflictError, isDraftNotFoundError, isSubmittedDraft } from './conflict';
import { draftLostError } from './lost-draft';
import type { DraftRecord, DraftSyncOutcome, SyncDraftInput } from './records';

function createDraft(
  input: Pick<SyncDraftInput, 'courseId' | 'idempotencyKey' | 'checkpoint' | 'signal' | 'watch'>,
): Promise<DraftRecord> {
  const body = draftCreationBody(input.courseId, input.idempotencyKey, input.checkpoint.startedAt);
  return apiRequest<DraftRecord>('/student/records/drafts', {
    method: 'POST',
    body: JSON.stringify(body),
    signal: input.signal,
    onProgress: input.watch?.progress,
  });
}

function replaceDraft(input: SyncDraftInput, recordId: string, revision: number): Promise<DraftRecord> {
  const body = buildRecordDraftBody(input.courseId, input.checkpoint, revision);
  return apiRequest<DraftRecord>(`/student/records/${encodeURIComponent(recordId)}/draft`, {
    method: 'PUT',
    body: JSON.stringify(body),
    signal: input.signal,
    onProgress: input.watch?.progress,
  });
}

function submittedOutcome(record: DraftRecord): DraftSyncOutcome {
  return { recordId: record.record_id, revision: record.revision, submitted: true };
}

export async function syncDraftHttp(input: SyncDraftInput): Promise<DraftSyncOutcome> {
  let recordId = input.recordId;
  let revision = input.revision;
  // Any false value counts as "no draft yet"; a negative revision is sent as it is.
  if (!recordId || !revision) {
    const created = await createDraft(input);
    if (isSubmittedDraft(created)) return submittedOutcome(created);
    recordId = created.record_id;
    revision = created.revision;
  }
  let answer: DraftRecord;
  try {
    answer = await replaceDraft(input, recordId, revision);
  } catch (err) {
    const lost = isDraftNotFoundError(err);
    if (!isDraftConflictError(err) && !lost) throw err;
    if (lost && !input.remakeLostDraft) throw draftLostError(err);
    const again = await createDraft(input);
    if (isSubmittedDraft(again)) return submittedOutcome(again);
    // The cloud names again the very draft it just did not find: another PUT, and every later sync, would
    // only get the same 404.
    if (lost && again.record_id === recordId) throw draftLostError(err);
    answer = await replaceDraft(input, again.record_id, again.revision);
  }
  return { recordId: answer.record_id, revision: answer.revision, submitted: isSubmittedDraft(answer) };
}

/**
 * The record id of a lesson whose record the cloud holds already, or null while its draft is still open. The
 * creation call under the lesson's key answers the draft that key has, so an end whose answer was lost is found
 * in the cloud by the key it was sent with.
 */
export async function submittedRecordOf(
  input: Pick<SyncDraftInput, 'courseId' | 'idempotencyKey' | 'checkpoint' | 'signal' | 'watch'>,
): Promise<string | null> {
  const draft = await createDraft(input);
  return isSubmittedDraft(draft) ? draft.record_id : null;
}

// The lesson's cloud draft as the client sends and reads it.
import type { StallWatch } from '../../account/stall-watch';
import type {
  DialogueItem,
  LessonCheckpoint,
  LessonHint,
  TranscriptEntry,
  WhiteboardAsset,
  WhiteboardStroke,
} from '../checkpoint/records';

/** The whole draft, replaced by every synchronisation; also the base of the browser's final submission. */
export interface RecordDraftBody {
  revision: number;
  started_at: string;
  duration_sec: number;
  transcription: { course_id: string; items: TranscriptEntry[] };
  ai_transcript: { course_id: string; items: DialogueItem[] };
  whiteboard: { course_id: string; started_at: string; strokes: WhiteboardStroke[]; assets: WhiteboardAsset[] };
  hints: { course_id: string; items: LessonHint[] };
}

export interface DraftCreationBody {
  course_id: string;
  idempotency_key: string;
  started_at: string;
}

/** The cloud's draft record, as far as the client reads it. */
export interface DraftRecord {
  record_id: string;
  revision: number;
  submission_status?: string;
}

/** What the desktop's draft command answers. */
export interface DraftSyncResult {
  record_id: string;
  revision: number;
  /** Present (true) only when the draft was found already submitted while the command recovered a revision. */
  submitted?: boolean;
}

export interface DraftSyncOutcome {
  recordId: string;
  revision: number;
  /** The record was already submitted and takes no more drafts (only the browser form can tell). */
  submitted: boolean;
}

export interface SyncDraftInput {
  courseId: string;
  /** The local session's id: one draft per local lesson session. */
  idempotencyKey: string;
  checkpoint: LessonCheckpoint;
  recordId?: string | null;
  revision?: number | null;
  /**
   * The browser may make the draft again under the session's key when the cloud answers 404 for it: only for
   * a lesson of the signed-in pupil whose draft that pupil made (`mayRemakeLostDraft`).
   */
  remakeLostDraft?: boolean;
  /** Ends the browser's requests early (the stall limit); the desktop command cannot be recalled. */
  signal?: AbortSignal;
  /** Told of the requests' progress, so a large draft on a slow uplink is not taken for a stalled one. */
  watch?: StallWatch;
}

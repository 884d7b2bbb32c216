// The draft autosave as a plain state machine. It stores the lesson's checkpoint in the local session and
// synchronises that session to the cloud draft. Two lanes keep the local save apart from the cloud:
// - local saves: at most one run in flight; requests during a run share its promise and make it go round
//   once more;
// - cloud syncs: at most one in flight, each given up when it stops moving; a sync due while one runs follows it.
// A stalled cloud therefore never holds back a local save. Every write of the session goes through one
// queue and starts from the newest session, so a late sync result never overwrites a newer checkpoint.
import { withinStallLimit } from '../../account/stall-watch';
import type { CourseInfo } from '../../courses/types';
import type { LessonCheckpoint } from '../checkpoint/records';
import type { LocalLessonSession } from '../db/records';
import { withCheckpoint } from '../db/sessions';
import { localWriteFailureText } from '../db/write-failure';
import { isDraftLostError, mayRemakeLostDraft } from '../drafts/lost-draft';
import type { DraftSyncOutcome, SyncDraftInput } from '../drafts/records';
import type { AutosaveEnvironment, AutosaveTimers } from './environment';
import {
  AUTOSAVE_INTERVAL_MS,
  PEN_HOLD_LIMIT_MS,
  AUTOSAVE_MESSAGES,
  DIRTY_DEBOUNCE_MS,
  DRAFT_SYNC_STALL_MS,
  DRAFT_SYNC_STALL_TEXT,
  INITIAL_AUTOSAVE_STATE,
  SYNC_MIN_GAP_MS,
  errorText,
  type DraftAutosaveState,
} from './phases';
import { isSyncConflict } from './sync-conflict';

/** What the page hands in at every render. */
export interface DraftAutosaveInputs {
  enabled: boolean;
  session: LocalLessonSession | null;
  course: CourseInfo | null;
  recording: boolean;
  getCheckpoint: () => LessonCheckpoint;
  onSessionChange: (session: LocalLessonSession) => void;
}

export interface DraftAutosaveDeps {
  putLocalSession: (session: LocalLessonSession) => Promise<void>;
  syncClassroomDraft: (input: SyncDraftInput) => Promise<DraftSyncOutcome>;
  /** Wall clock, epoch ms. */
  now: () => number;
  timers: AutosaveTimers;
  environment: AutosaveEnvironment;
  /** How long a sync may go without progress before it is given up. */
  syncStallMs?: number;
  /** `lessonOwner` of the signed-in pupil; without one, a draft the cloud has lost is never made again. */
  signedInPupil?: () => string;
  /** After each local save that went through: writes that waited for space may go now. */
  afterLocalSave?: () => void;
}

export interface DraftAutosave {
  setInputs: (inputs: DraftAutosaveInputs) => void;
  /** Starts the triggers (and saves at once) when enabled; `stop` ends them. */
  start: (enabled: boolean) => void;
  stop: () => void;
  markDirty: () => void;
  flush: () => Promise<void>;
  suspend: () => Promise<void>;
  /**
   * Lifts `suspend`: an end that failed leaves the lesson going on, and what the pupil does then is kept. The
   * saves go on from `session`, the one the end left (its marks are what the next "结束" continues from).
   */
  resume: (session?: LocalLessonSession | null) => void;
  /**
   * A last forced save, then the session is stored as closed. With `syncDraft` false the save stays local
   * and no sync starts any more: the lesson's record is submitted, and the cloud takes no draft for it.
   */
  close: (options?: { syncDraft?: boolean }) => Promise<void>;
  getState: () => DraftAutosaveState;
  subscribe: (listener: () => void) => () => void;
}

interface SaveRequest {
  force: boolean;
  /** Called by the end of the lesson: it acts although the triggers are already off. */
  explicit: boolean;
  bypassSuspension?: boolean;
  bypassClosed?: boolean;
}

const NO_INPUTS: DraftAutosaveInputs = {
  enabled: false,
  session: null,
  course: null,
  recording: false,
  getCheckpoint: () => {
    throw new Error('no lesson to save');
  },
  onSessionChange: () => undefined,
};

export function createDraftAutosave(deps: DraftAutosaveDeps): DraftAutosave {
  const syncStallMs = deps.syncStallMs ?? DRAFT_SYNC_STALL_MS;
  let inputs = NO_INPUTS;
  let current: LocalLessonSession | null = null;
  let state = INITIAL_AUTOSAVE_STATE;
  const listeners = new Set<() => void>();

  let saveRun: Promise<void> | null = null;
  let settling: Promise<void> | null = null;
  let dirty = false;
  let lastSaveStartedAt = 0;
  let forceRequested = false;
  let suspended = false;
  // Set the moment `close` is called, before anything is awaited: a save that any caller starts while
  // the session closes must not store it as open again after it was closed.
  let closed = false;
  // Set once the lesson's record is submitted: from then on the cloud holds the record, not a draft. Also set
  // when the cloud has lost the draft and it may not be made again: every later sync would get the same answer.
  let cloudRetired = false;

  // The failure of the newest local save (a full disk): the page's session is ahead of the stored one, and the
  // badge keeps saying so whatever the cloud answers. Cleared by the next local save that succeeds.
  let localSaveFailed: unknown = null;

  let syncLane: Promise<void> | null = null;
  let syncQueued = false;
  let lastSyncStartedAt = 0;

  let debounceTimer: unknown = null;
  let intervalTimer: unknown = null;
  let stopUrgent: (() => void) | null = null;

  let writeTail: Promise<unknown> = Promise.resolve();

  const setState = (next: Partial<DraftAutosaveState>) => {
    state = { ...state, ...next };
    for (const listener of listeners) listener();
  };
  const setPhase = (phase: DraftAutosaveState['phase'], message: string) => setState({ phase, message });
  const iso = () => new Date(deps.now()).toISOString();

  /** Runs session writes one after another, each starting from the session the previous one left. */
  function exclusive<T>(write: () => Promise<T>): Promise<T> {
    const run = writeTail.then(write, write);
    writeTail = run.catch(() => undefined);
    return run;
  }

  function adopt(session: LocalLessonSession) {
    current = session;
    inputs.onSessionChange(session);
  }

  function clearDebounce() {
    if (debounceTimer !== null) deps.timers.clearTimeout(debounceTimer);
    debounceTimer = null;
  }

  // ---- cloud lane ----------------------------------------------------------------------------------

  async function syncOnce(): Promise<void> {
    const session = current;
    const course = inputs.course;
    if (!session || !course) return;
    lastSyncStartedAt = deps.now();
    const showPhase = (phase: DraftAutosaveState['phase'], message: string) => {
      if (!localSaveFailed) setPhase(phase, message);
      else if (phase === 'synced') {
        setPhase('error', AUTOSAVE_MESSAGES.notKeptButSynced(localWriteFailureText(localSaveFailed)));
      }
    };
    showPhase('syncing', AUTOSAVE_MESSAGES.syncing);
    const pupil = deps.signedInPupil?.() ?? '';
    try {
      const outcome = await withinStallLimit(
        syncStallMs,
        DRAFT_SYNC_STALL_TEXT,
        (signal, watch) =>
          deps.syncClassroomDraft({
            courseId: course.course_id,
            idempotencyKey: session.id,
            checkpoint: session.checkpoint,
            recordId: session.serverRecordId,
            revision: session.serverRevision,
            remakeLostDraft: mayRemakeLostDraft(session, pupil),
            signal,
            watch,
          }),
        deps.timers,
      );
      let unchanged = true;
      await exclusive(async () => {
        const base = current ?? session;
        // A local save during the sync left a newer checkpoint that the cloud has not seen yet.
        unchanged = base.checkpoint === session.checkpoint;
        const next: LocalLessonSession = {
          ...base,
          serverRecordId: outcome.recordId,
          serverRevision: outcome.revision,
          serverRecordStudentId: pupil,
          serverSyncStatus: unchanged ? 'synced' : 'pending',
          serverSyncedAt: iso(),
        };
        // The cloud's answer is kept in the page even when this computer cannot store it: the next sync sends its
        // revision, and the end goes on from it.
        try {
          await deps.putLocalSession(next);
        } catch (err) {
          localSaveFailed = err;
        }
        adopt(next);
      });
      // The badge speaks for the newest save: one that came in during the sync is only stored locally.
      if (unchanged) showPhase('synced', AUTOSAVE_MESSAGES.synced);
      else showPhase('saved', AUTOSAVE_MESSAGES.saved);
    } catch (err) {
      const lost = isDraftLostError(err);
      if (lost) cloudRetired = true;
      const conflict = lost || isSyncConflict(err);
      await exclusive(async () => {
        const serverSyncStatus = conflict ? 'conflict' : 'pending';
        const next: LocalLessonSession = { ...(current ?? session), serverSyncStatus };
        try {
          await deps.putLocalSession(next);
        } catch {
          // The local session is only behind in its sync mark; the next save writes it again.
        }
        adopt(next);
      });
      if (lost) showPhase('conflict', errorText(err));
      else if (conflict) showPhase('conflict', AUTOSAVE_MESSAGES.conflict);
      else showPhase('saved', AUTOSAVE_MESSAGES.waitingForNetwork);
    }
  }

  function requestSync() {
    if (cloudRetired) return;
    if (syncLane) {
      syncQueued = true;
      return;
    }
    syncLane = (async () => {
      do {
        syncQueued = false;
        await syncOnce();
      } while (syncQueued && !cloudRetired);
    })().finally(() => {
      syncLane = null;
    });
  }

  // ---- local lane ----------------------------------------------------------------------------------

  /** One round: store the checkpoint, then decide on a sync. False ends the run. */
  async function saveRound(): Promise<boolean> {
    const course = inputs.course;
    if (!current || !course || current.status === 'closed') return false;
    lastSaveStartedAt = deps.now();
    setPhase('saving', AUTOSAVE_MESSAGES.saving);
    let failure: unknown = null;
    let saved: LocalLessonSession | null;
    try {
      saved = await exclusive(async () => {
        const base = current;
        // A closed session is never written back as open, whoever asks.
        if (!base || base.status === 'closed') return null;
        const next = withCheckpoint(base, inputs.getCheckpoint(), {
          now: deps.now(),
          course,
          // An end still to be finished keeps the session "paused": that status is what holds the recorder
          // back and keeps the stored video for the next "结束".
          status: base.status === 'paused' ? 'paused' : inputs.recording ? 'recording' : 'draft',
        });
        try {
          await deps.putLocalSession(next);
        } catch (err) {
          failure = err;
        }
        // Stored or not, this is the lesson now: the cloud is its second copy, so a full disk never stops the
        // draft sync, and the end goes on from the page.
        adopt(next);
        return next;
      });
    } catch (err) {
      // The checkpoint itself could not be taken: there is nothing newer to send.
      localSaveFailed = err;
      setPhase('error', AUTOSAVE_MESSAGES.localFailurePrefix + localWriteFailureText(err));
      return false;
    }
    if (!saved) return false;
    localSaveFailed = failure;
    if (!failure) deps.afterLocalSave?.();
    if (failure) setPhase('error', AUTOSAVE_MESSAGES.localFailurePrefix + localWriteFailureText(failure));
    else setState({ phase: 'saved', message: AUTOSAVE_MESSAGES.saved, savedAt: saved.updatedAt });
    const due = forceRequested || deps.now() - lastSyncStartedAt >= SYNC_MIN_GAP_MS;
    forceRequested = false;
    // While an end is open the submission synchronises the draft itself, at its next attempt: the draft is
    // the record being submitted, and changing it between attempts would race that submission.
    if (due && deps.environment.isOnline() && saved.status !== 'paused') requestSync();
    return failure === null;
  }

  function startRun(): void {
    // The loop starts a microtask later, so the run counts as in flight before any of its code runs.
    saveRun = Promise.resolve()
      .then(async () => {
        while (dirty) {
          dirty = false;
          if (!(await saveRound())) break;
        }
      })
      .finally(() => {
        saveRun = null;
        // A request that came in after the last round (or after a failed one) starts its own run.
        if (dirty) startRun();
      });
  }

  /**
   * Settles once no local save runs and no sync is in flight or queued. A request made while a run is
   * finishing is taken by the run that follows it, and the caller waits for that one too: a forced save
   * must never report done while its own round, or the sync it asked for, is still to come.
   */
  async function settled(): Promise<void> {
    for (;;) {
      if (saveRun) await saveRun.catch(() => undefined);
      else if (syncLane) await syncLane;
      else return;
    }
  }

  /** Whether `request` would turn `req` away without saving anything. */
  function refused(req: SaveRequest): boolean {
    if (!req.explicit && !inputs.enabled) return true;
    if (suspended && !req.bypassSuspension) return true;
    if (closed && !req.bypassClosed) return true;
    if (!current || !inputs.course) return true;
    return current.status === 'closed' && !req.bypassClosed;
  }

  function request(req: SaveRequest): Promise<void> {
    if (refused(req)) return Promise.resolve();
    dirty = true;
    if (req.force) forceRequested = true;
    if (!saveRun) startRun();
    // Every request until all is settled shares one promise, as a request during a run shares that run.
    settling ??= settled().finally(() => {
      settling = null;
    });
    return settling;
  }

  // ---- triggers --------------------------------------------------------------------------------------

  function stop() {
    clearDebounce();
    if (intervalTimer !== null) deps.timers.clearInterval(intervalTimer);
    intervalTimer = null;
    stopUrgent?.();
    stopUrgent = null;
  }

  function start(enabled: boolean) {
    stop();
    if (!enabled) return;
    // A stroke in progress is not in the checkpoint yet, and committing it asks for a save of its own: a tick while
    // the pen is down is left out, so that a save does not stall the line being drawn, unless saving has already
    // waited too long.
    const periodic = () => {
      if (deps.environment.penIsDown?.() && deps.now() - lastSaveStartedAt < PEN_HOLD_LIMIT_MS) return;
      void request({ force: false, explicit: false });
    };
    intervalTimer = deps.timers.setInterval(periodic, AUTOSAVE_INTERVAL_MS);
    const urgent: SaveRequest = { force: true, explicit: false };
    stopUrgent = deps.environment.onUrgentSave(
      () => {
        // The forced save takes the latest state, so the change waiting for its debounce is in it too.
        clearDebounce();
        return request(urgent);
      },
      // A change the urgent save would turn away (the lesson closes or is suspended) is not waiting for it:
      // reporting it would have a reload ask again and again for a save that never comes.
      () => !refused(urgent) && (debounceTimer !== null || dirty),
    );
    void request({ force: true, explicit: false });
  }

  return {
    setInputs(next) {
      // The page renders a session that this engine gave it, and may render an older one after a save that did
      // not change what it shows: only a session it hands in anew replaces the engine's newest.
      if (next.session !== inputs.session) current = next.session;
      inputs = next;
    },
    start,
    stop,
    markDirty() {
      if (!inputs.enabled || suspended || closed) return;
      setPhase('pending', AUTOSAVE_MESSAGES.pending);
      clearDebounce();
      debounceTimer = deps.timers.setTimeout(() => {
        debounceTimer = null;
        void request({ force: false, explicit: false });
      }, DIRTY_DEBOUNCE_MS);
    },
    flush: () => request({ force: true, explicit: true }),
    suspend() {
      suspended = true;
      clearDebounce();
      return request({ force: true, explicit: true, bypassSuspension: true });
    },
    resume(session) {
      suspended = false;
      if (session) current = session;
    },
    async close(options = {}) {
      if (closed) return;
      closed = true;
      if (options.syncDraft === false) cloudRetired = true;
      clearDebounce();
      await request({ force: true, explicit: true, bypassClosed: true });
      try {
        await exclusive(async () => {
          const base = current;
          if (!base) return;
          const at = iso();
          const next: LocalLessonSession = { ...base, status: 'closed', updatedAt: at, lastCheckpointAt: at };
          await deps.putLocalSession(next);
          adopt(next);
        });
      } catch (err) {
        // Not closed after all: the lesson may go on saving as an open session.
        closed = false;
        throw err;
      }
    },
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

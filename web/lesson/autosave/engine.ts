// The draft autosave as a plain state machine. It stores the lesson's checkpoint in the local session and
// synchronises that session to the cloud draft. Two lanes keep the local save apart from the cloud:
// - local saves: at most one run in flight; requests during a run share its promise and make it go round
//   once more;
// - cloud syncs: at most one in flight, each bounded in time; a sync due while one runs follows it.
// A stalled cloud therefore never holds back a local save. Every write of the session goes through one
// queue and starts from the newest session, so a late sync result never overwrites a newer checkpoint.
import type { CourseInfo } from '../../courses/types';
import type { LessonCheckpoint } from '../checkpoint/records';
import type { LocalLessonSession } from '../db/records';
import { withCheckpoint } from '../db/sessions';
import type { DraftSyncOutcome, SyncDraftInput } from '../drafts/records';
import type { AutosaveEnvironment, AutosaveTimers } from './environment';
import {
  AUTOSAVE_INTERVAL_MS,
  AUTOSAVE_MESSAGES,
  DIRTY_DEBOUNCE_MS,
  DRAFT_SYNC_TIMEOUT_MS,
  DRAFT_SYNC_TIMEOUT_TEXT,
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
  syncTimeoutMs?: number;
}

export interface DraftAutosave {
  setInputs: (inputs: DraftAutosaveInputs) => void;
  /** Starts the triggers (and saves at once) when enabled; `stop` ends them. */
  start: (enabled: boolean) => void;
  stop: () => void;
  markDirty: () => void;
  flush: () => Promise<void>;
  suspend: () => Promise<void>;
  close: () => Promise<void>;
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
  const syncTimeoutMs = deps.syncTimeoutMs ?? DRAFT_SYNC_TIMEOUT_MS;
  let inputs = NO_INPUTS;
  let current: LocalLessonSession | null = null;
  let state = INITIAL_AUTOSAVE_STATE;
  const listeners = new Set<() => void>();

  let saveRun: Promise<void> | null = null;
  let dirty = false;
  let forceRequested = false;
  let suspended = false;
  // Set the moment `close` is called, before anything is awaited: the end of the lesson turns the
  // triggers back on just before it closes, and a save they start must not store the session as open
  // again after it was closed.
  let closed = false;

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

  function bounded<T>(work: Promise<T>, onTimeout: () => void): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const timer = deps.timers.setTimeout(() => {
        onTimeout();
        reject(new Error(DRAFT_SYNC_TIMEOUT_TEXT));
      }, syncTimeoutMs);
      work.then(
        (value) => {
          deps.timers.clearTimeout(timer);
          resolve(value);
        },
        (err: unknown) => {
          deps.timers.clearTimeout(timer);
          reject(err);
        },
      );
    });
  }

  async function syncOnce(): Promise<void> {
    const session = current;
    const course = inputs.course;
    if (!session || !course) return;
    lastSyncStartedAt = deps.now();
    setPhase('syncing', AUTOSAVE_MESSAGES.syncing);
    const abort = typeof AbortController === 'undefined' ? null : new AbortController();
    try {
      const outcome = await bounded(
        deps.syncClassroomDraft({
          courseId: course.course_id,
          idempotencyKey: session.id,
          checkpoint: session.checkpoint,
          recordId: session.serverRecordId,
          revision: session.serverRevision,
          signal: abort?.signal,
        }),
        () => abort?.abort(),
      );
      await exclusive(async () => {
        const base = current ?? session;
        // A local save during the sync left a newer checkpoint that the cloud has not seen yet.
        const unchanged = base.checkpoint === session.checkpoint;
        const next: LocalLessonSession = {
          ...base,
          serverRecordId: outcome.recordId,
          serverRevision: outcome.revision,
          serverSyncStatus: unchanged ? 'synced' : 'pending',
          serverSyncedAt: iso(),
        };
        await deps.putLocalSession(next);
        adopt(next);
      });
      setPhase('synced', AUTOSAVE_MESSAGES.synced);
    } catch (err) {
      const conflict = isSyncConflict(err);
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
      if (conflict) setPhase('conflict', AUTOSAVE_MESSAGES.conflict);
      else setPhase('saved', AUTOSAVE_MESSAGES.waitingForNetwork);
    }
  }

  function requestSync() {
    if (syncLane) {
      syncQueued = true;
      return;
    }
    syncLane = (async () => {
      do {
        syncQueued = false;
        await syncOnce();
      } while (syncQueued);
    })().finally(() => {
      syncLane = null;
    });
  }

  // ---- local lane ----------------------------------------------------------------------------------

  /** One round: store the checkpoint, then decide on a sync. False ends the run. */
  async function saveRound(): Promise<boolean> {
    const course = inputs.course;
    if (!current || !course || current.status === 'closed') return false;
    setPhase('saving', AUTOSAVE_MESSAGES.saving);
    let saved: LocalLessonSession | null;
    try {
      saved = await exclusive(async () => {
        const base = current;
        // A closed session is never written back as open, whoever asks.
        if (!base || base.status === 'closed') return null;
        const next = withCheckpoint(base, inputs.getCheckpoint(), {
          now: deps.now(),
          course,
          status: inputs.recording ? 'recording' : 'draft',
        });
        await deps.putLocalSession(next);
        adopt(next);
        return next;
      });
    } catch (err) {
      setPhase('error', AUTOSAVE_MESSAGES.localFailurePrefix + errorText(err));
      return false;
    }
    if (!saved) return false;
    setState({ phase: 'saved', message: AUTOSAVE_MESSAGES.saved, savedAt: saved.updatedAt });
    const due = forceRequested || deps.now() - lastSyncStartedAt >= SYNC_MIN_GAP_MS;
    forceRequested = false;
    if (due && deps.environment.isOnline()) requestSync();
    return true;
  }

  function startRun(): Promise<void> {
    // The loop starts a microtask later, so the run counts as in flight before any of its code runs.
    const local = Promise.resolve().then(async () => {
      while (dirty) {
        dirty = false;
        if (!(await saveRound())) break;
      }
    });
    const run = local
      .finally(() => {
        saveRun = null;
        // A request that came in after a failed round starts its own run.
        if (dirty) void startRun();
      })
      .then(() => syncLane ?? undefined);
    saveRun = run;
    return run;
  }

  function request(req: SaveRequest): Promise<void> {
    if (!req.explicit && !inputs.enabled) return Promise.resolve();
    if (suspended && !req.bypassSuspension) return Promise.resolve();
    if (closed && !req.bypassClosed) return Promise.resolve();
    if (!current || !inputs.course) return Promise.resolve();
    if (current.status === 'closed' && !req.bypassClosed) return Promise.resolve();
    dirty = true;
    if (req.force) forceRequested = true;
    return saveRun ?? startRun();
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
    const periodic = () => void request({ force: false, explicit: false });
    intervalTimer = deps.timers.setInterval(periodic, AUTOSAVE_INTERVAL_MS);
    stopUrgent = deps.environment.onUrgentSave(() => request({ force: true, explicit: false }));
    void request({ force: true, explicit: false });
  }

  return {
    setInputs(next) {
      inputs = next;
      current = next.session;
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
    async close() {
      if (closed) return;
      closed = true;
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

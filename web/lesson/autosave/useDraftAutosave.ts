// The classroom page's handle on the draft autosave: the engine lives as long as the page, sees the
// page's current values after every render, and runs its triggers while it is enabled.
import { useEffect, useLayoutEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { getLocalSession, putLocalSession } from '../db/operations';
import { pageClosings } from '../db/closings-in-page';
import type { LocalLessonSession } from '../db/records';
import { syncClassroomDraft } from '../drafts/sync';
import { lessonOwner } from '../recovery/owner';
import { useAppStore } from '../../core/useAppStore';
import { createDraftAutosave, type DraftAutosave, type DraftAutosaveDeps, type DraftAutosaveInputs } from './engine';
import { browserEnvironment, windowTimers } from './environment';
import type { DraftAutosaveState } from './phases';

export type DraftAutosaveOptions = DraftAutosaveInputs;

/** The autosave's operations, and its state as a store for whatever shows it. */
export interface DraftAutosaveControls {
  markDirty: () => void;
  flush: () => Promise<void>;
  suspend: () => Promise<void>;
  resume: (session?: LocalLessonSession | null) => void;
  close: (options?: { syncDraft?: boolean }) => Promise<void>;
  getState: () => DraftAutosaveState;
  subscribe: (listener: () => void) => () => void;
}

export interface DraftAutosaveApi extends DraftAutosaveControls {
  state: DraftAutosaveState;
}

const pageDeps: DraftAutosaveDeps = {
  putLocalSession,
  syncClassroomDraft,
  signedInPupil: () => lessonOwner(useAppStore.getState().student),
  afterLocalSave: () => void pageClosings.store({ getLocalSession, putLocalSession }),
  now: () => Date.now(),
  timers: windowTimers,
  environment: browserEnvironment,
};

/**
 * The autosave without rendering its caller at every phase: a save every 5 s goes through four phases, and
 * the classroom page shows them in its badge alone (`useDraftAutosaveState`), not by rendering the whole lesson.
 */
export function useDraftAutosaveControls(
  options: DraftAutosaveOptions,
  deps: Partial<DraftAutosaveDeps> = {},
): DraftAutosaveControls {
  // One engine for the page's life; the deps of later renders are not looked at.
  const [engine] = useState<DraftAutosave>(() => createDraftAutosave({ ...pageDeps, ...deps }));

  // Before any effect of this render runs, so a save started now sees this render's values.
  useLayoutEffect(() => {
    engine.setInputs(options);
  });

  useEffect(() => {
    engine.start(options.enabled);
    return () => engine.stop();
  }, [engine, options.enabled]);

  return useMemo(
    () => ({
      markDirty: engine.markDirty,
      flush: engine.flush,
      suspend: engine.suspend,
      resume: engine.resume,
      close: engine.close,
      getState: engine.getState,
      subscribe: engine.subscribe,
    }),
    [engine],
  );
}

/** The autosave's state, rendering the calling component at every change. */
export function useDraftAutosaveState(controls: DraftAutosaveControls): DraftAutosaveState {
  return useSyncExternalStore(controls.subscribe, controls.getState);
}

export function useDraftAutosave(
  options: DraftAutosaveOptions,
  deps: Partial<DraftAutosaveDeps> = {},
): DraftAutosaveApi {
  const controls = useDraftAutosaveControls(options, deps);
  const state = useDraftAutosaveState(controls);
  return useMemo(() => ({ ...controls, state }), [controls, state]);
}

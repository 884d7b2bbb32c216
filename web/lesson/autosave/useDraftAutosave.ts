// The classroom page's handle on the draft autosave: the engine lives as long as the page, sees the
// page's current values after every render, and runs its triggers while it is enabled.
import { useEffect, useLayoutEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { putLocalSession } from '../db/operations';
import { syncClassroomDraft } from '../drafts/sync';
import { createDraftAutosave, type DraftAutosave, type DraftAutosaveDeps, type DraftAutosaveInputs } from './engine';
import { browserEnvironment, windowTimers } from './environment';
import type { DraftAutosaveState } from './phases';

export type DraftAutosaveOptions = DraftAutosaveInputs;

export interface DraftAutosaveApi {
  state: DraftAutosaveState;
  markDirty: () => void;
  flush: () => Promise<void>;
  suspend: () => Promise<void>;
  close: (options?: { syncDraft?: boolean }) => Promise<void>;
}

const pageDeps: DraftAutosaveDeps = {
  putLocalSession,
  syncClassroomDraft,
  now: () => Date.now(),
  timers: windowTimers,
  environment: browserEnvironment,
};

export function useDraftAutosave(
  options: DraftAutosaveOptions,
  deps: Partial<DraftAutosaveDeps> = {},
): DraftAutosaveApi {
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

  const state = useSyncExternalStore(engine.subscribe, engine.getState);
  return useMemo(
    () => ({ state, markDirty: engine.markDirty, flush: engine.flush, suspend: engine.suspend, close: engine.close }),
    [engine, state],
  );
}

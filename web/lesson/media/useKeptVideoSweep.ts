// Once per loaded lesson page in the browser form, with the network: finish or sweep the videos kept from
// the signed-in pupil's earlier lessons. The desktop keeps no segments.
import { useEffect, useRef } from 'react';
import { cloudClockKnown, cloudNow } from '../../account/cloud-clock';
import { storedAccessToken } from '../../account/cloud';
import { isDesktopShell } from '../../core/bridge';
import { useAppStore } from '../../core/useAppStore';
import { deleteSegmentsById, listLocalSessions, updateLocalSession } from '../db/operations';
import { lessonOwner } from '../recovery/owner';
import { browserLocks } from '../recovery/browser-locks';
import { pageMediaUploadDeps } from './page-media';
import { KEPT_VIDEO_LOG, sweepKeptVideos, type KeptVideoDeps } from './kept-video';
import { runOneSweep } from './one-sweep';
import { recordVideoOf } from './record-video';

const isOnline = () => typeof navigator === 'undefined' || navigator.onLine !== false;
const log = (message: string, detail: unknown) => console.warn(message, detail);

/** The page's deps for a pass of `pupil`: the cloud's clock ages, and the pass lasts while that pupil is signed in. */
function pageDeps(pupil: string): KeptVideoDeps {
  return {
    ...pageMediaUploadDeps,
    listLocalSessions,
    updateLocalSession,
    deleteSegmentsById,
    recordVideoOf,
    isOnline,
    now: () => cloudNow(),
    clockKnown: cloudClockKnown,
    stillSignedIn: () => lessonOwner(useAppStore.getState().student) === pupil && storedAccessToken() !== null,
    log,
  };
}

export function useKeptVideoSweep(openSessionId: string | null): void {
  const open = useRef(openSessionId);
  useEffect(() => {
    open.current = openSessionId;
  });
  useEffect(() => {
    if (isDesktopShell()) return;
    let cancelled = false;
    const run = () => {
      // Only the signed-in pupil's own lessons: every call of the sweep carries this pupil's token.
      if (cancelled) return;
      const pupil = lessonOwner(useAppStore.getState().student);
      const deps = pageDeps(pupil);
      void runOneSweep(browserLocks(), pupil, () => sweepKeptVideos(deps, open.current, pupil), log).catch(
        (err: unknown) => log(KEPT_VIDEO_LOG.failed, err),
      );
    };
    if (isOnline()) {
      run();
      return () => {
        cancelled = true;
      };
    }
    // Offline at load: the first return of the network takes the pass instead.
    window.addEventListener('online', run, { once: true });
    return () => {
      cancelled = true;
      window.removeEventListener('online', run);
    };
  }, []);
}

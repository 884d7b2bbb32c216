// Once per loaded lesson page in the browser form, with the network: finish or sweep the videos kept from
// the signed-in pupil's earlier lessons. The desktop keeps no segments.
import { useEffect, useRef } from 'react';
import { ageingNow, cloudClockKnown } from '../../account/cloud-clock';
import { isDesktopShell } from '../../core/bridge';
import { useAppStore } from '../../core/useAppStore';
import { deleteSegmentsById, listLocalSessions } from '../db/operations';
import { lessonOwner } from '../recovery/owner';
import { browserLocks } from '../recovery/browser-locks';
import { pageMediaUploadDeps } from './page-media';
import { KEPT_VIDEO_LOG, sweepKeptVideos, type KeptVideoDeps } from './kept-video';
import { runOneSweep } from './one-sweep';

const isOnline = () => typeof navigator === 'undefined' || navigator.onLine !== false;

const pageDeps: KeptVideoDeps = {
  ...pageMediaUploadDeps,
  listLocalSessions,
  deleteSegmentsById,
  isOnline,
  now: () => ageingNow(),
  clockKnown: cloudClockKnown,
  log: (message, detail) => console.warn(message, detail),
};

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
      void runOneSweep(browserLocks(), pupil, () => sweepKeptVideos(pageDeps, open.current, pupil), pageDeps.log).catch(
        (err: unknown) => pageDeps.log(KEPT_VIDEO_LOG.failed, err),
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

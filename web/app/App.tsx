import { useEffect, useRef } from 'react';
import { HashRouter } from 'react-router';
import { loadSession, whenSignInLost } from '../account/api';
import { useAppStore } from '../core/useAppStore';
import { AppErrorBoundary } from '../core/AppErrorBoundary';
import { PwaUpdateBanner } from '../offline/PwaUpdateBanner';
import { RouteGate } from './routes';

/**
 * The app root: starts the session restore once, through the account's loader, and holds the router, the error card
 * and the gate.
 */
export function App() {
  const init = useAppStore((s) => s.init);
  const started = useRef(false);

  useEffect(() => {
    // Development's strict mode mounts twice; the session is restored once all the same.
    if (started.current) return;
    started.current = true;
    init(loadSession).catch((err: unknown) => console.warn('Student initialization failed', err));
  }, [init]);

  // Another pupil's sign-in took this tab's: the gate asks for a sign-in, and the lesson stays on this computer.
  useEffect(() => whenSignInLost(() => useAppStore.getState().setStudent(null)), []);

  return (
    <HashRouter>
      <AppErrorBoundary>
        <div className="qz-app-shell flex h-screen w-screen flex-col">
          <RouteGate />
          <PwaUpdateBanner />
        </div>
      </AppErrorBoundary>
    </HashRouter>
  );
}

export default App;

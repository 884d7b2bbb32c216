import { useEffect, useState } from 'react';
import { WifiOff } from 'lucide-react';
import { isDesktopShell } from '../core/bridge';
import { saveBeforeReload } from '../lesson/autosave/environment';
import { SERVICE_WORKER_URL, registerServiceWorker } from './service-worker';

/**
 * Registers the service worker of the browser form and shows, once the offline shell is installed, a chip that
 * stays until the page goes away. The desktop form loads its files from the executable and needs none of this.
 */
export function PwaUpdateBanner() {
  const [ready, setReady] = useState(false);

  useEffect(() => {
    if (isDesktopShell()) return;
    registerServiceWorker({
      url: SERVICE_WORKER_URL,
      onShellReady: () => setReady(true),
      // A new version has taken over: the page reloads with no question, after the open lesson's last save.
      onTakenOver: () => {
        void saveBeforeReload().finally(() => window.location.reload());
      },
    });
  }, []);

  if (!ready) return null;
  return (
    <div className="fixed bottom-4 left-1/2 z-50 flex -translate-x-1/2 items-center gap-2 rounded-xl border border-mint-300 bg-white px-3 py-2 text-xs text-ink-700 shadow-lg">
      <WifiOff size={15} className="text-mint-500" />
      离线应用壳已就绪
    </div>
  );
}

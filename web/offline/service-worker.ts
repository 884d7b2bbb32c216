// Registration of the browser form's service worker through Workbox's window library, which is loaded only here.
import type { WorkboxLifecycleEvent } from 'workbox-window';

export const SERVICE_WORKER_URL = '/sw.js';

export interface RegistrationHooks {
  url: string;
  /** A worker installed that is not an update of the one in control: the offline shell is ready. */
  onShellReady: () => void;
  /** A newer or foreign worker has become active: the page must reload to run the files it serves. */
  onTakenOver: () => void;
}

let registered = false;

/** Once per page load; a failure leaves the page working online and only warns. */
export function registerServiceWorker(hooks: RegistrationHooks): void {
  if (registered) return;
  registered = true;
  if (typeof navigator === 'undefined' || !('serviceWorker' in navigator)) return;
  void (async () => {
    try {
      const { Workbox } = await import('workbox-window');
      const wb = new Workbox(hooks.url, { scope: '/', type: 'classic' });
      wb.addEventListener('installed', (event: WorkboxLifecycleEvent) => {
        if (!event.isUpdate) hooks.onShellReady();
      });
      wb.addEventListener('activated', (event: WorkboxLifecycleEvent) => {
        if (event.isUpdate || event.isExternal) hooks.onTakenOver();
      });
      await wb.register({ immediate: true });
    } catch (err) {
      console.warn('PWA service worker registration failed', err);
    }
  })();
}

/** Forgets the registration of this page load; for tests only. */
export function resetRegistrationForTests(): void {
  registered = false;
}

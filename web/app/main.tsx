import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './App';
import { isDesktopShell, NO_COMPOSITING_CLASS, viewComposites } from '../core/bridge';
import { PLAIN_GLASS_CLASS, usesPlainGlass, webGlRendererName } from '../core/glass';
import { ToastKeyframes, ToastProvider } from '../core/toast';
import '../core/styles.css';

// The mark must come before anything else: from here on the boot fallback stands down for good.
const bootOk = (window as { __qzStudentBootOk?: unknown }).__qzStudentBootOk;
if (typeof bootOk === 'function') bootOk();

document.documentElement.classList.toggle(NO_COMPOSITING_CLASS, !viewComposites());
// Decided before the first paint, so a machine without a GPU never blurs a panel at all.
const desktop = isDesktopShell();
document.documentElement.classList.toggle(
  PLAIN_GLASS_CLASS,
  usesPlainGlass({
    desktop,
    composites: viewComposites(),
    renderer: desktop ? undefined : webGlRendererName(document),
  }),
);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ToastKeyframes>
      <ToastProvider>
        <App />
      </ToastProvider>
    </ToastKeyframes>
  </StrictMode>,
);

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './App';
import { NO_COMPOSITING_CLASS, viewComposites } from '../core/bridge';
import { ToastKeyframes, ToastProvider } from '../core/toast';
import '../core/styles.css';

// The mark must come before anything else: from here on the boot fallback stands down for good.
const bootOk = (window as { __qzStudentBootOk?: unknown }).__qzStudentBootOk;
if (typeof bootOk === 'function') bootOk();

document.documentElement.classList.toggle(NO_COMPOSITING_CLASS, !viewComposites());

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ToastKeyframes>
      <ToastProvider>
        <App />
      </ToastProvider>
    </ToastKeyframes>
  </StrictMode>,
);

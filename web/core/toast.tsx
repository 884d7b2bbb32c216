// The toast list in the top right corner, and the keyframes that toasts and dialog backdrops share.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { CSSProperties, ReactNode } from 'react';
import { CircleAlert, X } from 'lucide-react';
import {
  TOAST_DEFAULT_DURATION_MS,
  TOAST_KEEP_OLDER,
  TOAST_KEYFRAMES_ID,
  ToastContext,
  type ToastApi,
  type ToastKind,
  type ToastRecord,
} from './toast-context';

const TOAST_KEYFRAMES_CSS =
  '@keyframes toastIn{from{opacity:0;transform:translateX(20px)}to{opacity:1;transform:translateX(0)}}' +
  '@keyframes fadeIn{from{opacity:0}to{opacity:1}}';

const KIND_LOOK: Record<ToastKind, { accent: string; background: string; border: string; text: string }> = {
  error: {
    accent: '#EF5350',
    background: 'rgba(239, 83, 80, 0.10)',
    border: 'rgba(239, 83, 80, 0.30)',
    text: '#b91c1c',
  },
};

export function ToastProvider({ children }: { children?: ReactNode }) {
  const [toasts, setToasts] = useState<ToastRecord[]>([]);
  const counter = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach((t) => clearTimeout(t));
      pending.clear();
    };
  }, []);

  const dismiss = useCallback((id: number) => {
    setToasts((list) => (list.some((t) => t.id === id) ? list.filter((t) => t.id !== id) : list));
  }, []);

  const error = useCallback(
    (message: string, duration: number = TOAST_DEFAULT_DURATION_MS) => {
      counter.current += 1;
      const toast: ToastRecord = { id: counter.current, kind: 'error', message, duration };
      setToasts((list) => [...list.slice(-TOAST_KEEP_OLDER), toast]);
      if (duration > 0) {
        const timer = setTimeout(() => {
          timers.current.delete(timer);
          dismiss(toast.id);
        }, duration);
        timers.current.add(timer);
      }
      return toast.id;
    },
    [dismiss],
  );

  const api = useMemo<ToastApi>(() => ({ error, dismiss }), [error, dismiss]);

  return (
    <ToastContext.Provider value={api}>
      {children}
      <div className="pointer-events-none fixed right-5 top-5 z-[200] flex flex-col gap-2">
        {toasts.map((t) => (
          <ToastCard key={t.id} toast={t} onClose={() => dismiss(t.id)} />
        ))}
      </div>
    </ToastContext.Provider>
  );
}

function ToastCard({ toast, onClose }: { toast: ToastRecord; onClose: () => void }) {
  const look = KIND_LOOK[toast.kind];
  const cardStyle: CSSProperties = { borderColor: look.border, background: look.background };
  return (
    <div
      role="status"
      data-toast-id={toast.id}
      className="glass pointer-events-auto flex min-w-[260px] max-w-[420px] items-start gap-3 rounded-2xl border bg-white/85 px-4 py-3 shadow-lg backdrop-blur-md animate-[toastIn_200ms_ease-out]"
      style={cardStyle}
    >
      <CircleAlert size={18} className="mt-px shrink-0" style={{ color: look.accent }} aria-hidden="true" />
      <div className="flex-1 text-sm leading-snug" style={{ color: look.text, fontWeight: 500 }}>
        {toast.message}
      </div>
      <button
        type="button"
        aria-label="关闭"
        onClick={onClose}
        className="shrink-0 text-ink-700/40 hover:text-ink-700/70"
      >
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}

/**
 * Puts the toast and dialog-backdrop keyframes into the document head. Several copies of the app (or a
 * second mount) share one style element; only the copy that created it removes it again.
 */
export function ToastKeyframes({ children }: { children?: ReactNode }) {
  useEffect(() => {
    if (document.getElementById(TOAST_KEYFRAMES_ID)) return undefined;
    const style = document.createElement('style');
    style.id = TOAST_KEYFRAMES_ID;
    style.textContent = TOAST_KEYFRAMES_CSS;
    document.head.appendChild(style);
    return () => {
      style.remove();
    };
  }, []);
  return <>{children}</>;
}

// The classroom's modal dialog, offered to the lesson as two promises. One dialog is open at a time.
import { useEffect, useRef, useState } from 'react';
import { AlertTriangle, X } from 'lucide-react';

export type DialogKind = 'alert' | 'confirm';

export interface DialogRequest {
  kind: DialogKind;
  message: string;
  title: string;
  confirmText: string;
  cancelText?: string;
}

export interface DialogController {
  showAlert: (message: string, title: string) => Promise<void>;
  showConfirm: (message: string, title: string) => Promise<boolean>;
  onConfirm: () => void;
  onClose: () => void;
}

/** The promise side of the dialog, apart from React so its settling rules can be pinned in tests. */
export function createDialogController(setDialogState: (state: DialogRequest | null) => void): DialogController {
  let dialogResolver: ((confirmed: boolean) => void) | null = null;

  function open(request: DialogRequest, resolve: (confirmed: boolean) => void) {
    // A new request takes the dialog over; the one it replaces counts as closed without a choice,
    // so no caller waits for ever on a dialog nobody can see any more.
    const replaced = dialogResolver;
    dialogResolver = resolve;
    setDialogState(request);
    replaced?.(false);
  }

  function settle(confirmed: boolean) {
    const resolve = dialogResolver;
    if (!resolve) return;
    dialogResolver = null;
    setDialogState(null);
    resolve(confirmed);
  }

  return {
    showAlert: (message, title) =>
      new Promise<void>((resolve) => open({ kind: 'alert', message, title, confirmText: '知道了' }, () => resolve())),
    showConfirm: (message, title) =>
      new Promise<boolean>((resolve) =>
        open({ kind: 'confirm', message, title, confirmText: '确认', cancelText: '取消' }, resolve),
      ),
    onConfirm: () => settle(true),
    onClose: () => settle(false),
  };
}

/** The page's dialog state and its promise functions; the functions keep their identity across renders. */
export function useClassroomDialog(): DialogController & { dialogState: DialogRequest | null } {
  const [dialogState, setDialogState] = useState<DialogRequest | null>(null);
  const [controller] = useState(() => createDialogController(setDialogState));
  return { ...controller, dialogState };
}

export interface ClassroomDialogProps {
  visible: boolean;
  kind?: DialogKind;
  title: string;
  message: string;
  confirmText?: string;
  cancelText?: string;
  onConfirm: () => void;
  onClose: () => void;
}

export function ClassroomDialog({
  visible,
  kind = 'confirm',
  title,
  message,
  confirmText = '确认',
  cancelText = '取消',
  onConfirm,
  onClose,
}: ClassroomDialogProps) {
  const confirmRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!visible) return;
    confirmRef.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [visible, onClose]);

  if (!visible) return null;
  return (
    <div
      className="fixed inset-0 z-[1000] flex items-center justify-center bg-ink-900/45 animate-[fadeIn_160ms_ease-out]"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
      data-testid="classroom-dialog-veil"
    >
      <div role="dialog" aria-modal="true" aria-label={title} className="glass relative w-[400px] max-w-[90vw] rounded-3xl p-6">
        <button
          type="button"
          aria-label="关闭"
          onClick={onClose}
          className="absolute right-4 top-4 rounded-full p-1 text-ink-700/50 hover:bg-ink-700/10 hover:text-ink-700"
        >
          <X size={16} aria-hidden />
        </button>
        <div className="flex items-center gap-3 pr-6">
          <img
            src="/brand/persona-xiaosui.png"
            alt="澄穗 AI 小穗"
            draggable={false}
            className="h-14 w-14 shrink-0 rounded-full object-cover"
          />
          <AlertTriangle size={22} aria-hidden className={kind === 'alert' ? 'shrink-0 text-coral-500' : 'shrink-0 text-sun-600'} />
          <div className="text-lg font-bold text-ink-800">{title}</div>
        </div>
        <p className="mt-4 whitespace-pre-line text-sm leading-7 text-ink-700">{message}</p>
        <div className="mt-6 flex justify-end gap-3">
          {kind === 'confirm' ? (
            <button
              type="button"
              onClick={onClose}
              className="rounded-xl border border-ink-700/15 bg-white px-4 py-2 text-sm font-semibold text-ink-700 hover:bg-ink-700/5"
            >
              {cancelText}
            </button>
          ) : null}
          <button
            ref={confirmRef}
            type="button"
            onClick={() => {
              onConfirm();
              onClose();
            }}
            className="rounded-xl bg-gradient-to-r from-brand-400 to-brand-600 px-4 py-2 text-sm font-bold text-white shadow-md"
          >
            {confirmText}
          </button>
        </div>
      </div>
    </div>
  );
}

// The classroom's modal card: the persona's portrait, a title, the message and one or two buttons.
import { useEffect, useRef } from 'react';
import { AlertTriangle, X } from 'lucide-react';
import { Mascot } from '../tutor/Mascot';
import type { DialogKind } from './dialog';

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
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className="glass relative w-[400px] max-w-[90vw] rounded-3xl p-6"
      >
        <button
          type="button"
          aria-label="关闭"
          onClick={onClose}
          className="absolute right-4 top-4 rounded-full p-1 text-ink-700/50 hover:bg-ink-700/10 hover:text-ink-700"
        >
          <X size={16} aria-hidden />
        </button>
        <div className="flex items-center gap-3 pr-6">
          <Mascot persona="小穗" size={56} />
          <AlertTriangle
            size={22}
            aria-hidden
            className={kind === 'alert' ? 'shrink-0 text-coral-500' : 'shrink-0 text-sun-600'}
          />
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

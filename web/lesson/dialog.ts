// The classroom's modal dialog, offered to the lesson as two promises. One dialog is open at a time.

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

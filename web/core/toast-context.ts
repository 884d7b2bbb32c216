// The toast records and the context through which pages reach the provider's API.
import { createContext } from 'react';

export type ToastKind = 'error';

export interface ToastRecord {
  id: number;
  kind: ToastKind;
  message: string;
  duration: number;
}

export interface ToastApi {
  error(message: string, duration?: number): number;
  dismiss(id: number): void;
}

export const TOAST_DEFAULT_DURATION_MS = 3000;
/** The list keeps this many older toasts when a new one arrives, so at most one more is on screen. */
export const TOAST_KEEP_OLDER = 4;
export const TOAST_KEYFRAMES_ID = 'v17-toast-keyframes';

export const ToastContext = createContext<ToastApi | null>(null);

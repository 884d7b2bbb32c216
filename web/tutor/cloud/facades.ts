// Tutor operations that exist in both forms; each asks which form it runs in at the moment of the call.
import { loadSettingsCommand } from '../../account/api';
import type { Settings } from '../../account/types';
import { isDesktopShell } from '../../core/bridge';
import { transcribeCommand, translateCommand } from '../../tutor/api';
import { translateHttp } from './chat-http';
import {
  NOT_SIGNED_IN_TEXT,
  realtimeVoiceSocket,
  type RealtimeVoiceCallbacks,
  type RealtimeVoiceRequest,
  type RealtimeVoiceResult,
} from '../realtime/realtime-socket';
import { transcribeHttp } from './speech-http';

export function translateStudent(courseId: string, text: string): Promise<string> {
  return isDesktopShell() ? translateCommand(courseId, text) : translateHttp(courseId, text);
}

/**
 * On the desktop the native task has its own limit and cannot be cancelled, so `signal` goes nowhere there; in
 * the browser it cancels the request.
 */
export function transcribeAudio(b64: string, mime: string, courseId: string, signal?: AbortSignal): Promise<string> {
  return isDesktopShell() ? transcribeCommand(b64, mime, courseId) : transcribeHttp(b64, mime, courseId, signal);
}

/**
 * The realtime voice turn in either form. The page opens the connection itself in both; the desktop only asks
 * its settings for the cloud's base address and the pupil's token, the browser uses its own "/api" and session.
 */
export async function realtimeVoiceTurn(
  request: RealtimeVoiceRequest,
  callbacks: RealtimeVoiceCallbacks,
  deps: { isDesktop: () => boolean; loadSettings: () => Promise<Settings> } = {
    isDesktop: isDesktopShell,
    loadSettings: loadSettingsCommand,
  },
): Promise<RealtimeVoiceResult> {
  if (!deps.isDesktop()) return realtimeVoiceSocket(request, callbacks);
  const backend = (await deps.loadSettings())?.backend;
  if (!backend || !backend.base_url || !backend.token) throw new Error(NOT_SIGNED_IN_TEXT);
  return realtimeVoiceSocket(request, callbacks, { apiBase: backend.base_url, token: backend.token });
}

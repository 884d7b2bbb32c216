// The account's operations in both forms. Each facade asks which form it runs in at the moment of the
// call, so no caller ever picks the desktop command or the cloud request itself.
import { invokeCommand, isDesktopShell } from '../core/bridge';
import { SIGNED_IN_ELSEWHERE, onSignInLost, signInLost } from './cloud';
import { loginHttp, logoutHttp, restoreSessionHttp } from './session';
import type { Settings, StudentInfo } from './types';

export function loadSettingsCommand(): Promise<Settings> {
  return invokeCommand<Settings>('load_settings');
}

export function loginCommand(loginName: string, pin: string): Promise<StudentInfo> {
  return invokeCommand<StudentInfo>('login_student', { loginName, pin });
}

export function logoutCommand(): Promise<null> {
  return invokeCommand<null>('logout_student');
}

export interface LoadedSession {
  settings: Settings | null;
  student: StudentInfo | null;
}

export async function loadSession(): Promise<LoadedSession> {
  if (isDesktopShell()) {
    const settings = await loadSettingsCommand();
    return { settings, student: settings?.student ?? null };
  }
  return { settings: null, student: await restoreSessionHttp() };
}

export function loginStudent(account: string, password: string): Promise<StudentInfo> {
  return isDesktopShell() ? loginCommand(account, password) : loginHttp(account, password);
}

export async function logoutStudent(): Promise<void> {
  if (isDesktopShell()) await logoutCommand();
  else await logoutHttp();
}

/**
 * Calls `listener` when this tab's pupil has lost their sign-in to another pupil's on this computer (browser form;
 * the desktop keeps one pupil per program). Returns the unsubscribe.
 */
export function whenSignInLost(listener: () => void): () => void {
  return isDesktopShell() ? () => undefined : onSignInLost(listener);
}

/** Why this tab asks for a sign-in again, or "" when it does not. */
export function signInLostText(): string {
  return !isDesktopShell() && signInLost() ? SIGNED_IN_ELSEWHERE : '';
}

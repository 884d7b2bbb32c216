// One call per operation that exists in both forms. Each facade asks which form it runs in at the
// moment of the call, so no caller ever picks the desktop command or the cloud request itself.
import {
  isDesktopShell,
  loadSettingsCommand,
  loginCommand,
  logoutCommand,
  todayCoursesCommand,
} from './bridge';
import { loginHttp, logoutHttp, restoreSessionHttp } from '../account/session';
import type { Settings, StudentInfo } from '../account/types';
import { todayCoursesHttp } from '../courses/model';
import type { CourseInfo } from '../courses/types';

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

export function loadTodayCourses(): Promise<CourseInfo[]> {
  return isDesktopShell() ? todayCoursesCommand() : todayCoursesHttp();
}

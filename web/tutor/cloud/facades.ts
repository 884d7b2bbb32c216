// Tutor operations that exist in both forms; each asks which form it runs in at the moment of the call.
import { isDesktopShell } from '../../core/bridge';
import { transcribeCommand, translateCommand } from '../../tutor/api';
import { translateHttp } from './chat-http';
import { transcribeHttp } from './speech-http';

export function translateStudent(courseId: string, text: string): Promise<string> {
  return isDesktopShell() ? translateCommand(courseId, text) : translateHttp(courseId, text);
}

export function transcribeAudio(b64: string, mime: string, courseId: string): Promise<string> {
  return isDesktopShell() ? transcribeCommand(b64, mime, courseId) : transcribeHttp(b64, mime, courseId);
}

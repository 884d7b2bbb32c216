// The desktop commands of the AI conversation: plain chat, translation and speech recognition.
import { invokeCommand } from '../core/bridge';
import type { AiChatRequest } from './types';

export function chatCommand(req: AiChatRequest): Promise<string> {
  return invokeCommand<string>('ai_chat', { req });
}

export function translateCommand(courseId: string, text: string): Promise<string> {
  return invokeCommand<string>('translate_student', { courseId, text });
}

export function transcribeCommand(b64: string, mime: string, courseId: string): Promise<string> {
  return invokeCommand<string>('transcribe_audio', { b64, mime, courseId });
}

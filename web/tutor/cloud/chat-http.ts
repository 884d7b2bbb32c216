// The browser's plain AI calls: the whole-answer chat (the streamed chat's fallback) and the translation
// of one text for the English side panel. The answers are handed on as the cloud sends them.
import { apiRequest } from '../../account/cloud';
import type { ChatMessage } from '../../tutor/types';

export function chatHttp(courseId: string, messages: ChatMessage[], persona: string): Promise<string> {
  return apiRequest<{ reply: string }>('/student/ai/chat', {
    method: 'POST',
    body: JSON.stringify({ course_id: courseId, messages, persona }),
  }).then((data) => data?.reply);
}

export function translateHttp(courseId: string, text: string): Promise<string> {
  return apiRequest<{ translation: string }>('/student/ai/translate', {
    method: 'POST',
    body: JSON.stringify({ course_id: courseId, text }),
  }).then((data) => data?.translation);
}

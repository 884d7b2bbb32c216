// The browser's streamed chat: one POST whose answer is an event stream, read as it arrives.
import {
  apiBase,
  httpStatusError,
  refreshAccessToken,
  refuseAfterSignInLost,
  storedAccessToken,
} from '../../account/cloud';
import type { ChatMessage } from '../../tutor/types';
import { readChatStream } from './sse-reader';
import type { BrowserStreamResult, ChatStreamCallbacks } from './types';

export const NO_READABLE_BODY = '浏览器不支持读取 AI 流式响应。';

export async function streamChatHttp(
  courseId: string,
  messages: ChatMessage[],
  persona: string,
  callbacks: ChatStreamCallbacks = {},
  allowRefresh = true,
): Promise<BrowserStreamResult> {
  refuseAfterSignInLost();
  const headers = new Headers({
    'X-QZ-Session': 'cookie',
    Accept: 'text/event-stream',
    'Content-Type': 'application/json',
  });
  const token = storedAccessToken();
  if (token) headers.set('Authorization', `Bearer ${token}`);
  const response = await fetch(`${apiBase()}/student/ai/chat/stream`, {
    method: 'POST',
    headers,
    credentials: 'include',
    body: JSON.stringify({ course_id: courseId, messages, persona }),
    signal: callbacks.signal,
  });
  if (response.status === 401 && allowRefresh) {
    response.body?.cancel().catch(() => {});
    await refreshAccessToken(callbacks.signal);
    return streamChatHttp(courseId, messages, persona, callbacks, false);
  }
  if (!response.ok) {
    let body: unknown = null;
    try {
      body = JSON.parse(await response.text());
    } catch {
      body = null;
    }
    throw httpStatusError(response, body);
  }
  if (!response.body) throw new Error(NO_READABLE_BODY);
  return readChatStream(response.body, callbacks);
}

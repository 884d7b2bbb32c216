// The facade of the streamed chat used by the voice turn. It picks the form at the moment of the call and,
// when the streaming endpoint is unavailable and nothing has been shown yet, answers with the plain chat.
import { isDesktopShell } from '../../core/bridge';
import { chatCommand } from '../../tutor/api';
import type { AiChatRequest, ChatMessage } from '../../tutor/types';
import { chatHttp } from '../cloud/chat-http';
import { desktopChatStream } from './desktop-chat-stream';
import { streamChatHttp } from './stream-chat-http';
import { isStreamUnavailable } from './stream-unavailable';
import { untilAborted } from '../timing';
import type { AiChatResponse, BrowserStreamResult, ChatStreamCallbacks, StreamChatResult } from './types';

export interface StreamAiChatDeps {
  isDesktop: () => boolean;
  desktopStream: (req: AiChatRequest, callbacks: ChatStreamCallbacks) => Promise<AiChatResponse>;
  browserStream: (
    courseId: string,
    messages: ChatMessage[],
    persona: string,
    callbacks: ChatStreamCallbacks,
  ) => Promise<BrowserStreamResult>;
  desktopChat: (req: AiChatRequest) => Promise<string>;
  browserChat: (courseId: string, messages: ChatMessage[], persona: string) => Promise<string>;
}

const liveDeps: StreamAiChatDeps = {
  isDesktop: isDesktopShell,
  desktopStream: desktopChatStream,
  browserStream: streamChatHttp,
  desktopChat: chatCommand,
  browserChat: chatHttp,
};

export interface FallbackContext {
  aborted: boolean;
  /** A non-empty delta has already reached the page. */
  deltaSeen: boolean;
}

/**
 * The plain chat answers only a stream that never got going: not aborted, no words shown yet (they would be
 * shown and spoken twice), and a failure that says the endpoint is missing or unreachable.
 */
export function shouldUsePlainChat(failure: unknown, context: FallbackContext): boolean {
  return !context.aborted && !context.deltaSeen && isStreamUnavailable(failure);
}

export async function streamAiChat(
  req: AiChatRequest,
  callbacks: ChatStreamCallbacks = {},
  deps: StreamAiChatDeps = liveDeps,
): Promise<StreamChatResult> {
  let deltaSeen = false;
  const watched: ChatStreamCallbacks = {
    ...callbacks,
    onDelta: (text) => {
      if (text !== '') deltaSeen = true;
      callbacks.onDelta?.(text);
    },
  };
  const desktop = deps.isDesktop();
  const courseId = req.course_id ?? '';
  try {
    if (desktop) return await deps.desktopStream(req, watched);
    return await deps.browserStream(courseId, req.messages, req.persona, watched);
  } catch (err) {
    if (!shouldUsePlainChat(err, { aborted: Boolean(callbacks.signal?.aborted), deltaSeen })) throw err;
  }
  callbacks.onPlainChat?.();
  const plain = desktop ? deps.desktopChat(req) : deps.browserChat(courseId, req.messages, req.persona);
  // The plain chat takes no abort signal, so an aborted turn would otherwise wait for its whole answer: stop
  // waiting at the abort instead (the request itself runs on and its answer is dropped).
  const reply = callbacks.signal ? await untilAborted(plain, callbacks.signal) : await plain;
  return { reply, fallback: true };
}

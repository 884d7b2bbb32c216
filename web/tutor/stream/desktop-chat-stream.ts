// The desktop page side of the streamed chat: listen to the native command's events for this call, invoke
// the command, and answer with its result. An abort rejects at once; the native command runs on and its
// later events find no listener.
import { invokeCommand, listenEvent } from '../../core/bridge';
import type { ShellEvent, UnlistenFn } from '../../core/bridge';
import type { AiChatRequest } from '../../tutor/types';
import { CANCELLED_TEXT } from './sse-reader';
import type { AiChatResponse, AiChatStreamEvent, ChatStreamCallbacks } from './types';

export const CHAT_STREAM_EVENT = 'qz-ai-chat-stream';
const REQUEST_ID_PREFIX = 'qz-';

export interface DesktopStreamDeps {
  invoke: <T>(cmd: string, args: Record<string, unknown>) => Promise<T>;
  listen: <T>(event: string, handler: (event: ShellEvent<T>) => void) => Promise<UnlistenFn>;
  now: () => number;
  random: () => number;
}

const shellDeps: DesktopStreamDeps = {
  invoke: (cmd, args) => invokeCommand(cmd, args),
  listen: (event, handler) => listenEvent(event, handler),
  now: Date.now,
  random: Math.random,
};

/** Prefix, epoch milliseconds, "-", the base-36 digits of a random fraction. */
export function makeClientRequestId(now: number, random: number): string {
  return `${REQUEST_ID_PREFIX}${now}-${random.toString(36).slice(2)}`;
}

function cancelled(): DOMException {
  return new DOMException(CANCELLED_TEXT, 'AbortError');
}

export async function desktopChatStream(
  req: AiChatRequest,
  callbacks: ChatStreamCallbacks = {},
  deps: DesktopStreamDeps = shellDeps,
): Promise<AiChatResponse> {
  const { signal } = callbacks;
  // A call aborted before it started asks nothing of the native side.
  if (signal?.aborted) throw cancelled();
  const clientRequestId = makeClientRequestId(deps.now(), deps.random());
  const unlisten = await deps.listen<AiChatStreamEvent>(CHAT_STREAM_EVENT, ({ payload }) => {
    if (!payload || payload.client_request_id !== clientRequestId || signal?.aborted) return;
    callbacks.onActivity?.();
    if (payload.type === 'meta') callbacks.onMeta?.({ request_id: payload.request_id, model: payload.model });
    else if (payload.type === 'delta' && payload.text) callbacks.onDelta?.(payload.text);
  });
  let onAbort: (() => void) | null = null;
  try {
    if (signal?.aborted) throw cancelled();
    const invoked = deps.invoke<AiChatResponse>('ai_chat_stream', { req, clientRequestId });
    // After an abort nobody waits for the command; its failure must not be reported as unhandled.
    invoked.catch(() => {});
    if (!signal) return await invoked;
    const aborted = new Promise<never>((_, reject) => {
      onAbort = () => reject(cancelled());
      signal.addEventListener('abort', onAbort, { once: true });
    });
    return await Promise.race([invoked, aborted]);
  } finally {
    if (onAbort && signal) signal.removeEventListener('abort', onAbort);
    await unlisten().catch(() => {});
  }
}

// Records of the streamed chat, shared by the browser reader, the desktop listener and the facade.

export interface ChatStreamMeta {
  request_id?: string | null;
  model?: string | null;
}

/** What a voice turn hands to the streamed chat; every member optional. */
export interface ChatStreamCallbacks {
  signal?: AbortSignal;
  /** Every accepted desktop event and every chunk the browser reads; keeps the turn's no-activity timer alive. */
  onActivity?: () => void;
  onMeta?: (meta: ChatStreamMeta) => void;
  /** Each non-empty "delta" text, in order. */
  onDelta?: (text: string) => void;
  /**
   * The stream was unavailable and the plain chat answers instead. That call reports no activity while it
   * runs, so the turn must stop counting silence from here on.
   */
  onPlainChat?: () => void;
}

/** The payload of the desktop event "qz-ai-chat-stream"; a value the block did not carry is null. */
export interface AiChatStreamEvent {
  client_request_id: string;
  type: string;
  request_id: string | null;
  model: string | null;
  text: string | null;
  reply: string | null;
  message: string | null;
  tokens_used: number | null;
  first_token_ms: number | null;
  latency_ms: number | null;
  fallback: boolean | null;
}

/** The desktop command's answer. */
export interface AiChatResponse {
  reply: string;
  request_id: string | null;
  tokens_used: number | null;
  first_token_ms: number | null;
  latency_ms: number | null;
  fallback: boolean;
}

/** The browser reader's answer; the counters only when a "done" block supplied them. */
export interface BrowserStreamResult {
  reply: string;
  request_id?: string;
  tokens_used?: number;
  first_token_ms?: number;
  latency_ms?: number;
}

/** The facade's answer in either form; a plain-chat fallback is {reply, fallback: true}. */
export interface StreamChatResult {
  reply: string;
  request_id?: string | null;
  tokens_used?: number | null;
  first_token_ms?: number | null;
  latency_ms?: number | null;
  fallback?: boolean;
}

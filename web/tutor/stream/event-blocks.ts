// The browser's reading of the chat's event stream, block by block: cutting a block off the text buffer and
// reading one block into a typed event.

export const STREAM_SERVICE_FAILED = 'AI 服务调用失败';

export type ChatStreamBlock =
  | { type: 'meta'; request_id?: string; model?: string }
  | { type: 'delta'; request_id?: string; text: string }
  | {
      type: 'done';
      request_id?: string;
      reply: string;
      tokens_used?: number;
      first_token_ms?: number;
      latency_ms?: number;
    }
  | { type: 'error'; request_id?: string; message: string };

/** The text before the first empty line and the text after it, or null when no block is complete. */
export function nextEventBlock(buffer: string): { block: string; rest: string } | null {
  const at = buffer.indexOf('\n\n');
  if (at < 0) return null;
  return { block: buffer.slice(0, at), rest: buffer.slice(at + 2) };
}

type Payload = Record<string, unknown>;

function text(payload: Payload, key: string): { [k: string]: string } {
  const v = payload[key];
  return typeof v === 'string' ? { [key]: v } : {};
}

function counter(payload: Payload, key: string): { [k: string]: number } {
  const v = payload[key];
  return typeof v === 'number' ? { [key]: v } : {};
}

/** One block to a typed event; null for comments, blank or "[DONE]" payloads, text that is not JSON, other types. */
export function parseEventBlock(block: string): ChatStreamBlock | null {
  let type = 'message';
  const data: string[] = [];
  for (const raw of block.split(/\r?\n/)) {
    const line = raw.trimEnd();
    if (line === '' || line.startsWith(':')) continue;
    const colon = line.indexOf(':');
    const name = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (name === 'event') type = value.trim();
    else if (name === 'data') data.push(value);
  }
  if (data.length === 0) return null;
  const joined = data.join('\n');
  if (joined.trim() === '' || joined.trim() === '[DONE]') return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(joined);
  } catch {
    return null;
  }
  const isObject = parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed);
  const payload: Payload = isObject ? (parsed as Payload) : {};
  const id = text(payload, 'request_id');
  switch (type) {
    case 'meta':
      return { type, ...id, ...text(payload, 'model') };
    case 'delta':
      return { type, ...id, text: typeof payload.text === 'string' ? payload.text : '' };
    case 'done':
      return {
        type,
        ...id,
        reply: typeof payload.reply === 'string' ? payload.reply : '',
        ...counter(payload, 'tokens_used'),
        ...counter(payload, 'first_token_ms'),
        ...counter(payload, 'latency_ms'),
      };
    case 'error':
      return { type, ...id, message: typeof payload.message === 'string' ? payload.message : STREAM_SERVICE_FAILED };
    default:
      return null;
  }
}

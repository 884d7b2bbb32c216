// Reading the chat's event stream in the browser: bytes to text, text to blocks, blocks to the answer.
// "done" does not end the reading; the end of the body does.
import { type ChatStreamBlock, nextEventBlock, parseEventBlock } from './event-blocks';
import type { BrowserStreamResult, ChatStreamCallbacks } from './types';

export const NO_VALID_REPLY = 'AI 暂未返回有效内容，请再说一遍';
export const CANCELLED_TEXT = 'AI 请求已取消';

/**
 * Cuts decoded text into blocks. Line ends are normalised on the whole buffer, so a "\r\n" whose two
 * characters arrive in different chunks is still one line end and no block is merged into the next.
 */
export class EventBlockCutter {
  private buffer = '';

  push(piece: string): string[] {
    this.buffer = (this.buffer + piece).replace(/\r\n/g, '\n');
    const blocks: string[] = [];
    for (let next = nextEventBlock(this.buffer); next; next = nextEventBlock(this.buffer)) {
      blocks.push(next.block);
      this.buffer = next.rest;
    }
    return blocks;
  }

  /** What is left at the end of the body, when it is not blank: the last block, without an empty line after it. */
  rest(): string | null {
    const rest = this.buffer;
    this.buffer = '';
    return rest.trim() === '' ? null : rest;
  }
}

/** Collects the answer: deltas in order, the last "done" that carries a reply; an "error" block fails. */
export class ChatStreamAnswer {
  private accumulated = '';
  private done: Extract<ChatStreamBlock, { type: 'done' }> | null = null;
  private lastDone: Extract<ChatStreamBlock, { type: 'done' }> | null = null;

  constructor(private readonly callbacks: ChatStreamCallbacks) {}

  handle(event: ChatStreamBlock): void {
    switch (event.type) {
      case 'meta':
        this.callbacks.onMeta?.({ request_id: event.request_id, model: event.model });
        break;
      case 'delta':
        if (event.text === '') break;
        this.accumulated += event.text;
        this.callbacks.onDelta?.(event.text);
        break;
      case 'done':
        this.lastDone = event;
        // A later "done" without a reply does not throw away an earlier full reply.
        if (event.reply.trim() !== '') this.done = event;
        break;
      case 'error':
        throw new Error(event.message);
    }
  }

  result(): BrowserStreamResult {
    const counters = (d: Extract<ChatStreamBlock, { type: 'done' }> | null) => {
      if (!d) return {};
      const { request_id, tokens_used, first_token_ms, latency_ms } = d;
      return Object.fromEntries(
        Object.entries({ request_id, tokens_used, first_token_ms, latency_ms }).filter(([, v]) => v !== undefined),
      );
    };
    if (this.done) return { reply: this.done.reply, ...counters(this.done) };
    if (this.accumulated.trim() !== '') return { reply: this.accumulated, ...counters(this.lastDone) };
    throw new Error(NO_VALID_REPLY);
  }
}

function abortError(): Error {
  return new DOMException(CANCELLED_TEXT, 'AbortError');
}

/** Reads a whole event-stream body and answers the reply; `onActivity` for every chunk read. */
export async function readChatStream(
  body: ReadableStream<Uint8Array>,
  callbacks: ChatStreamCallbacks = {},
): Promise<BrowserStreamResult> {
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  const cutter = new EventBlockCutter();
  const answer = new ChatStreamAnswer(callbacks);
  const handleBlock = (block: string) => {
    if (callbacks.signal?.aborted) throw abortError();
    const event = parseEventBlock(block);
    if (event) answer.handle(event);
  };
  try {
    for (;;) {
      if (callbacks.signal?.aborted) throw abortError();
      const { done, value } = await reader.read();
      if (done) break;
      callbacks.onActivity?.();
      for (const block of cutter.push(decoder.decode(value, { stream: true }))) handleBlock(block);
    }
    for (const block of cutter.push(decoder.decode())) handleBlock(block);
    const last = cutter.rest();
    if (last !== null) handleBlock(last);
  } catch (err) {
    reader.cancel().catch(() => {});
    throw err;
  } finally {
    try {
      reader.releaseLock();
    } catch {
      /* already released by the cancel */
    }
  }
  return answer.result();
}

import { describe, expect, it, vi } from 'vitest';
import { EventBlockCutter, NO_VALID_REPLY, readChatStream } from './sse-reader';
import type { BrowserStreamResult } from './types';

const enc = new TextEncoder();

function streamOf(chunks: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(controller) {
      for (const c of chunks) controller.enqueue(c);
      controller.close();
    },
  });
}

interface Outcome {
  deltas: string[];
  metas: unknown[];
  activity: number;
  result?: BrowserStreamResult;
  error?: string;
}

async function read(chunks: Uint8Array[]): Promise<Outcome> {
  const out: Outcome = { deltas: [], metas: [], activity: 0 };
  try {
    out.result = await readChatStream(streamOf(chunks), {
      onDelta: (t) => out.deltas.push(t),
      onMeta: (m) => out.metas.push(m),
      onActivity: () => out.activity++,
    });
  } catch (err) {
    out.error = (err as Error).message;
  }
  return out;
}

const readText = (text: string) => read([enc.encode(text)]);

describe('every split of the body into two chunks gives the same answer', () => {
  // CRLF and LF separators mixed, a comment, characters of two, three and four UTF-8 bytes, a "done" that is
  // followed by more text, and a last block without an empty line after it.
  const body =
    ': comment\r\n\r\n' +
    'event: meta\r\ndata: {"request_id":"r-1","model":"m"}\r\n\r\n' +
    'event: delta\r\ndata: {"text":"你"}\r\n\r\n' +
    'event: delta\ndata: {"text":"好😀"}\n\n' +
    'event: done\r\ndata: {"request_id":"r-1","reply":"","tokens_used":3}\r\n\r\n' +
    'event: delta\r\ndata: {"text":", ok é"}';
  const bytes = enc.encode(body);

  it('reads the whole body in one chunk', async () => {
    const whole = await read([bytes]);
    expect(whole).toEqual({
      deltas: ['你', '好😀', ', ok é'],
      metas: [{ request_id: 'r-1', model: 'm' }],
      activity: 1,
      result: { reply: '你好😀, ok é', request_id: 'r-1', tokens_used: 3 },
    });
  });

  it('at every byte position', async () => {
    const whole = await read([bytes]);
    for (let i = 0; i <= bytes.length; i++) {
      const split = await read([bytes.slice(0, i), bytes.slice(i)]);
      expect({ ...split, activity: whole.activity }, `split at byte ${i}`).toEqual(whole);
    }
  });

  it('byte by byte', async () => {
    const whole = await read([bytes]);
    const single = await read(Array.from(bytes, (b) => Uint8Array.of(b)));
    expect(single.activity).toBe(bytes.length);
    expect({ ...single, activity: whole.activity }).toEqual(whole);
  });
});

it('keeps the events on both sides of a "\\r\\n\\r" | "\\n" chunk boundary', async () => {
  const a = 'event: delta\r\ndata: {"text":"a"}\r\n\r';
  const b = '\nevent: delta\r\ndata: {"text":"b"}\r\n\r\n';
  const out = await read([enc.encode(a), enc.encode(b)]);
  expect(out.deltas).toEqual(['a', 'b']);
});

it('cuts blocks on the whole buffer', () => {
  const cutter = new EventBlockCutter();
  expect(cutter.push('data: 1\r\n\r')).toEqual([]);
  expect(cutter.push('\ndata: 2\n')).toEqual(['data: 1']);
  expect(cutter.push('\ndata: 3')).toEqual(['data: 2']);
  expect(cutter.rest()).toBe('data: 3');
  expect(cutter.rest()).toBeNull();
});

const delta = (t: string) => `event: delta\ndata: ${JSON.stringify({ text: t })}\n\n`;
const done = (reply: string, extra = {}) => `event: done\ndata: ${JSON.stringify({ reply, ...extra })}\n\n`;

describe('the answer', () => {
  it.each<[string, string, Partial<Outcome>]>([
    [
      'deltas and a done without reply',
      delta('一') + delta('二') + delta('三') + done(''),
      { result: { reply: '一二三' } },
    ],
    ['a done whose reply is blank', delta('一') + done('   '), { result: { reply: '一' } }],
    [
      'a done whose reply differs',
      delta('一') + done('完整回答', { request_id: 'x' }),
      { result: { reply: '完整回答', request_id: 'x' } },
    ],
    ['a later done replaces an earlier one', done('旧') + delta('再') + done('新'), { result: { reply: '新' } }],
    ['a later blank done keeps the earlier reply', done('完整') + done(''), { result: { reply: '完整' } }],
    ['deltas after the last done still count', done('') + delta('后来'), { result: { reply: '后来' } }],
    ['nothing usable', done('  ') + 'data: [DONE]\n\n', { error: NO_VALID_REPLY }],
    ['empty body', '', { error: NO_VALID_REPLY }],
    ['blank deltas only', delta('  '), { error: NO_VALID_REPLY }],
  ])('%s', async (_name, body, expected) => {
    const out = await readText(body);
    if (expected.result) expect(out.result).toEqual(expected.result);
    else expect(out.error).toBe(expected.error);
  });

  it('fails at an error block, after the deltas before it were delivered', async () => {
    const out = await readText(delta('前面') + 'event: error\ndata: {}\n\n' + delta('后面'));
    expect(out.deltas).toEqual(['前面']);
    expect(out.error).toBe('AI 服务调用失败');
  });

  it('does not pass empty deltas on', async () => {
    const out = await readText(delta('') + delta('a'));
    expect(out.deltas).toEqual(['a']);
  });
});

it('stops reading and cancels the body once aborted', async () => {
  const controller = new AbortController();
  const cancel = vi.fn();
  let push!: (text: string) => void;
  const body = new ReadableStream<Uint8Array>({
    start(c) {
      push = (t) => c.enqueue(enc.encode(t));
    },
    cancel,
  });
  const deltas: string[] = [];
  const reading = readChatStream(body, {
    signal: controller.signal,
    onDelta: (t) => {
      deltas.push(t);
      controller.abort();
    },
  });
  push(delta('one'));
  push(delta('two'));
  await expect(reading).rejects.toMatchObject({ name: 'AbortError', message: 'AI 请求已取消' });
  expect(deltas).toEqual(['one']);
  expect(cancel).toHaveBeenCalled();
});

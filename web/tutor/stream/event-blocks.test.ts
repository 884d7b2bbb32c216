import { describe, expect, it } from 'vitest';
import { type ChatStreamBlock, nextEventBlock, parseEventBlock } from './event-blocks';

it.each<[string, { block: string; rest: string } | null]>([
  ['data: a\n\ndata: b', { block: 'data: a', rest: 'data: b' }],
  ['data: a\n\n', { block: 'data: a', rest: '' }],
  ['\n\n\n', { block: '', rest: '\n' }],
  ['data: a\n', null],
  ['', null],
])('nextEventBlock(%j)', (buffer, expected) => {
  expect(nextEventBlock(buffer)).toEqual(expected);
});

describe('parseEventBlock', () => {
  it.each<[string, string, ChatStreamBlock | null]>([
    ['meta', 'event: meta\ndata: {"request_id":"r1","model":"m"}', { type: 'meta', request_id: 'r1', model: 'm' }],
    [
      'delta',
      'event: delta\ndata: {"request_id":"r1","text":"你好"}',
      { type: 'delta', request_id: 'r1', text: '你好' },
    ],
    ['delta without text', 'event: delta\ndata: {"text":5}', { type: 'delta', text: '' }],
    ['delta whose payload is no object', 'event: delta\ndata: 5', { type: 'delta', text: '' }],
    [
      'done with counters',
      'event: done\ndata: {"reply":"r","tokens_used":12.5,"first_token_ms":"9","latency_ms":300,"fallback":true}',
      { type: 'done', reply: 'r', tokens_used: 12.5, latency_ms: 300 },
    ],
    ['done without reply', 'event: done\ndata: {}', { type: 'done', reply: '' }],
    ['error', 'event: error\ndata: {"message":"额度用完"}', { type: 'error', message: '额度用完' }],
    ['error without message', 'event: error\ndata: {"message":null}', { type: 'error', message: 'AI 服务调用失败' }],
    ['two data lines joined', 'event: delta\ndata: {"text":\ndata: "a"}', { type: 'delta', text: 'a' }],
    ['tight colon, CRLF, trailing blanks', 'event:delta  \r\ndata:{"text":"x"}  ', { type: 'delta', text: 'x' }],
    ['type trimmed, ids skipped', ': hi\nid: 7\nevent:   delta \ndata: {"text":"y"}', { type: 'delta', text: 'y' }],
    ['last event line wins', 'event: meta\nevent: delta\ndata: {"text":"z"}', { type: 'delta', text: 'z' }],
    ['[DONE]', 'event: delta\ndata:  [DONE] ', null],
    ['not JSON', 'event: delta\ndata: hello', null],
    ['blank data', 'event: delta\ndata:\ndata:  ', null],
    ['comments only', ': keep-alive\n: again', null],
    ['no type means message', 'data: {"text":"x"}', null],
    ['unknown type', 'event: usage\ndata: {"text":"x"}', null],
    ['"data" without colon is no data line', 'event: delta\ndata', null],
  ])('%s', (_name, block, expected) => {
    expect(parseEventBlock(block)).toEqual(expected);
  });
});

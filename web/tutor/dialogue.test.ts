import { describe, expect, it } from 'vitest';
import {
  type DialogueItem,
  answerActivityMark,
  chatHistory,
  isPlaceholderText,
  savedDialogueItems,
  turnItemTimes,
} from './dialogue';

describe('isPlaceholderText', () => {
  it.each<[string, boolean]>([
    ['', true],
    ['   ', true],
    [' AI 正在组织回答… ', true],
    ['AI 正在继续组织回答，马上回来…', true],
    ['AI 响应有点慢，我正在继续等待正式回答。', true],
    ['(AI 暂时无法回复：网络错误)', true],
    // The realtime turn's first slow text is shown as words, not hidden as a placeholder.
    ['AI 正在听你说完并组织回答…', false],
    ['你好', false],
  ])('%j → %s', (text, expected) => {
    expect(isPlaceholderText(text)).toBe(expected);
  });
});

const u = (t: number, content: string, partial?: boolean): DialogueItem => ({ role: 'user', content, t, partial });
const a = (t: number, content: string, partial?: boolean): DialogueItem => ({ role: 'assistant', content, t, partial });

it('saves only final items with words', () => {
  const items = [
    u(1, '问题'),
    a(2, 'AI 正在组织回答…'),
    u(3, '识别中', true),
    a(4, '  '),
    a(5, '回答'),
    a(6, '半句', false),
  ];
  expect(savedDialogueItems(items)).toEqual([u(1, '问题'), a(5, '回答'), a(6, '半句', false)]);
});

describe('chatHistory', () => {
  it('keeps the last eight real messages, oldest first', () => {
    const items = Array.from({ length: 12 }, (_, i) => (i % 2 ? a(i, `a${i}`) : u(i, `u${i}`)));
    items.splice(5, 0, a(100, 'AI 响应有点慢，我正在继续等待正式回答。'));
    const history = chatHistory(items, null);
    expect(history).toHaveLength(8);
    expect(history[0]).toEqual({ role: 'user', content: 'u4' });
    expect(history[7]).toEqual({ role: 'assistant', content: 'a11' });
  });

  it('leaves out the unfinished answer of the pending turn but keeps a partial answer of an older one', () => {
    const items = [u(1, 'q1'), a(2, '断掉的半句', true), u(3, 'q2'), a(4, '正在说的一半')];
    expect(chatHistory(items, { seq: 2, t: 4, finalized: false }).map((m) => m.content)).toEqual([
      'q1',
      '断掉的半句',
      'q2',
    ]);
    expect(chatHistory(items, { seq: 2, t: 4, finalized: true })).toHaveLength(4);
  });
});

it('places an answer after its question even within one millisecond', () => {
  expect(turnItemTimes(500, 500)).toEqual({ questionT: 500, answerT: 501 });
  expect(turnItemTimes(500, 530)).toEqual({ questionT: 500, answerT: 530 });
});

it.each<[string, string]>([
  ['你觉得呢？', 'ai_question'],
  ['Why?', 'ai_question'],
  ['很好。', 'ai_prompt'],
])('marks %j as %s', (answer, mark) => {
  expect(answerActivityMark(answer)).toBe(mark);
});

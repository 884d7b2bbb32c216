import { describe, expect, it } from 'vitest';
import {
  BOARD_EMPTY,
  CHAT_BOARD_HAS_CONTENT,
  CHAT_BOARD_PENDING,
  REALTIME_BOARD_HAS_CONTENT,
  REALTIME_BOARD_PENDING,
  buildChatUserMessage,
  buildRealtimeBoardContext,
  deferredBoardTexts,
  realtimeBoardContextWithEarlyText,
} from './board-context';
import { ENGLISH_REPLY_RULE } from './english';

const CHAT_OBSERVATION =
  '白板观察：写了 3+4=8。请先判断学员问题是否真的需要结合白板；只有直接相关时才引用，不要假装知道没有出现的信息。' +
  '如果摘要说明白板已有内容，不能回答“没看到”。';

describe('buildChatUserMessage', () => {
  it.each<[string, [string, string, string | undefined, boolean, boolean], string]>([
    ['plain words alone', ['  我想喝水 ', '', '数学', false, false], '我想喝水'],
    ['feedback wins', ['这个对吗', ' 写了 3+4=8 ', '数学', true, true], `这个对吗\n\n${CHAT_OBSERVATION}`],
    ['pending before content', ['嗯', '  ', '数学', true, true], `嗯\n\n${CHAT_BOARD_PENDING}`],
    ['content without feedback', ['嗯', '', '数学', false, true], `嗯\n\n${CHAT_BOARD_HAS_CONTENT}`],
    ['empty board, pointing words', ['这道题呢', '', '数学', false, false], `这道题呢\n\n${BOARD_EMPTY}`],
    ['English rule last', ['hello', '', 'English', false, false], `hello\n\n${ENGLISH_REPLY_RULE}`],
    ['blank words', ['  ', '', 'English', false, true], `${CHAT_BOARD_HAS_CONTENT}\n\n${ENGLISH_REPLY_RULE}`],
  ])('%s', (_name, args, expected) => {
    expect(buildChatUserMessage(...args)).toBe(expected);
  });

  it('uses curly quotation marks inside the texts', () => {
    expect(CHAT_OBSERVATION).toContain('\u201c没看到\u201d');
    expect(buildChatUserMessage('x', 'y', '', false, false)).toContain('\u201c没看到\u201d');
  });
});

describe('buildRealtimeBoardContext', () => {
  it.each<[string, [string, boolean?, boolean?], string]>([
    [
      'feedback',
      [' 一个三角形 '],
      '白板观察：一个三角形。请根据学员接下来的语音自行判断是否需要结合白板；如果相关，必须基于该摘要回答，不能说“没看到”；不确定的细节要说明不确定。',
    ],
    ['pending with content', ['', true, true], REALTIME_BOARD_PENDING],
    ['pending without content', ['', true, false], BOARD_EMPTY],
    ['content', ['', false, true], REALTIME_BOARD_HAS_CONTENT],
    ['nothing', [''], BOARD_EMPTY],
  ])('%s', (_name, args, expected) => {
    expect(buildRealtimeBoardContext(...args)).toBe(expected);
  });
});

it('leads the realtime board context with the words recognised before the turn', () => {
  expect(realtimeBoardContextWithEarlyText('  这题对吗 ', 'CTX')).toBe('本轮学员语音预识别：这题对吗。\nCTX');
  expect(realtimeBoardContextWithEarlyText('  ', 'CTX')).toBe('CTX');
});

it('says the bridge and failure sentences in the lesson language', () => {
  expect(deferredBoardTexts('English').bridge).toBe("Okay, let's check it together.");
  expect(deferredBoardTexts('数学')).toEqual({
    bridge: '好，我们一起核对一下。',
    failure: '这次我还不能确认白板上的内容。请把关键部分写大一点，我们再试一次。',
  });
});

import { describe, expect, it } from 'vitest';
import { isSpeakable, normalizeSpeechText, splitSentences } from './sentences';

describe('splitSentences', () => {
  it.each<[string, string[], string]>([
    ['你好。今天学什么？我们', ['你好。', '今天学什么？'], '我们'],
    ['Hi! How are you? Fine; ok', ['Hi!', 'How are you?', 'Fine;'], ' ok'],
    ['一；二;三！', ['一；', '二;', '三！'], ''],
    ['It costs 3.5 yuan. Next', ['It costs 3.5 yuan.'], ' Next'],
    ['Ends here.', ['Ends here.'], ''],
    ['e.g.this', [], 'e.g.this'],
    ['第一行很长\n短\n还有', ['第一行很长'], '短\n还有'],
    ['ab\ncd', [], 'ab\ncd'],
    ['abcd\nef', ['abcd'], 'ef'],
    ['😀😀😀😀\nx', ['😀😀😀😀'], 'x'],
    ['  。。', ['。', '。'], ''],
    ['', [], ''],
  ])('%j', (text, sentences, rest) => {
    expect(splitSentences(text)).toEqual({ sentences, rest });
  });

  it.each<[string, string[], string]>([
    ['The answer is 3.', [], 'The answer is 3.'],
    ['Good.', ['Good.'], ''],
    ['Costs 5. Next', ['Costs 5.'], ' Next'],
  ])('with more text to come, %j holds a "." after a digit at the end', (text, sentences, rest) => {
    expect(splitSentences(text, true)).toEqual({ sentences, rest });
  });
});

it.each<[string, boolean]>([
  ['好', false],
  ['好的', true],
  ['ok', true],
  ['42', true],
  ['。！', false],
  ['  a  ', false],
  ['😀😀', false],
])('isSpeakable(%j) is %s', (text, expected) => {
  expect(isSpeakable(text)).toBe(expected);
});

it('normalises white space runs and trims', () => {
  expect(normalizeSpeechText('  a \n\t b  ')).toBe('a b');
});

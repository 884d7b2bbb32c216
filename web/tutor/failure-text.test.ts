import { expect, it } from 'vitest';
import { failureMessage, failureText } from './failure-text';

it.each<[string, unknown, string, string]>([
  ['an error', new TypeError('Failed to fetch'), 'TypeError: Failed to fetch', 'Failed to fetch'],
  [
    'a command failure text',
    '后端返回错误: 404 Not Found - ',
    '后端返回错误: 404 Not Found - ',
    '后端返回错误: 404 Not Found - ',
  ],
  ['an abort', new DOMException('AI 请求已取消', 'AbortError'), 'AbortError: AI 请求已取消', 'AI 请求已取消'],
  ['an error-like object', { name: 'HttpError', message: 'm' }, 'HttpError: m', 'm'],
  ['anything else', 42, '42', '42'],
])('%s', (_name, failure, text, message) => {
  expect(failureText(failure)).toBe(text);
  expect(failureMessage(failure)).toBe(message);
});

import { expect, it } from 'vitest';
import { isStreamUnavailable } from './stream-unavailable';

const statusError = (message: string) => new Error(message);

it.each<[string, unknown, boolean]>([
  ['browser status text of a bare 404', statusError('请求失败（404）'), true],
  ['desktop refusal without text', '后端返回错误: 405 Method Not Allowed - ', true],
  ['501 at the end', '后端返回错误: 501', true],
  ['fetch failure', new TypeError('Failed to fetch'), true],
  ['Firefox fetch failure', new TypeError('NetworkError when attempting to fetch resource.'), true],
  ['Chinese network text', '网络错误，请稍后再试', true],
  ['no readable body', new Error('浏览器不支持读取 AI 流式响应。'), true],
  ['404 inside a longer number', '错误码 14040', false],
  ['404 after a letter', 'code E404', false],
  ['404 before an underscore', 'status 404_x', false],
  ['a cloud text', statusError('not found'), false],
  ['500', statusError('请求失败（500）'), false],
  ['desktop network text', '无法连接澄穗云服务，请检查网络连接', false],
  ['abort', new DOMException('AI 请求已取消', 'AbortError'), false],
])('%s → %s', (_name, failure, expected) => {
  expect(isStreamUnavailable(failure)).toBe(expected);
});

it('reads the error name as part of the text', () => {
  const err = new Error('x');
  err.name = 'HTTP404';
  expect(isStreamUnavailable(err)).toBe(false);
  err.name = 'HTTP 404';
  expect(isStreamUnavailable(err)).toBe(true);
});

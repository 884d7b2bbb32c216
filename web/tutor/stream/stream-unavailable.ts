// Whether a failure of the streamed chat means the streaming endpoint is not there (so the plain chat should
// answer instead): 404, 405 or 501 as a whole number in its text, or a failure to reach the service at all.
import { failureText } from '../failure-text';

const UNAVAILABLE_STATUS = /(?<![A-Za-z0-9_])(?:404|405|501)(?![A-Za-z0-9_])/;
const UNAVAILABLE_TEXTS = [
  'failed to fetch',
  'networkerror',
  '网络错误',
  '流式响应不可用',
  '浏览器不支持读取 ai 流式响应',
];

export function isStreamUnavailable(failure: unknown): boolean {
  const text = failureText(failure);
  if (UNAVAILABLE_STATUS.test(text)) return true;
  const lower = text.toLowerCase();
  return UNAVAILABLE_TEXTS.some((t) => lower.includes(t));
}

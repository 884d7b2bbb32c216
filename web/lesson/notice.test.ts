import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { createNoticeController } from './notice';

let text: string;
beforeEach(() => {
  vi.useFakeTimers();
  text = '';
});
afterEach(() => vi.useRealTimers());

const controller = () => createNoticeController((t) => (text = t));

it('shows a notice for 2600 ms by default', () => {
  const c = controller();
  c.showClassNotice('本节课已关闭录像，提交时不会上传视频。');
  vi.advanceTimersByTime(2599);
  expect(text).toBe('本节课已关闭录像，提交时不会上传视频。');
  vi.advanceTimersByTime(1);
  expect(text).toBe('');
});

it('a second notice 1 s later shows for its full time', () => {
  const c = controller();
  c.showClassNotice('one', 2600);
  vi.advanceTimersByTime(1000);
  c.showClassNotice('two', 4000);
  vi.advanceTimersByTime(3999);
  expect(text).toBe('two');
  vi.advanceTimersByTime(1);
  expect(text).toBe('');
});

it('dispose cancels the pending clear', () => {
  const c = controller();
  c.showClassNotice('x', 100);
  c.dispose();
  vi.advanceTimersByTime(1000);
  expect(text).toBe('x');
});

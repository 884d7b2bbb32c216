import { act, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, it, vi } from 'vitest';
import { AppErrorBoundary } from './AppErrorBoundary';

it('replaces its children with the card after a rendering failure, and stays so', () => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  let setBroken!: (b: boolean) => void;
  function Child() {
    const [broken, set] = useState(false);
    setBroken = set;
    if (broken) throw new Error('boom');
    return <div>page</div>;
  }
  const container = document.createElement('div');
  const root = createRoot(container);
  act(() =>
    root.render(
      <AppErrorBoundary>
        <Child />
      </AppErrorBoundary>,
    ),
  );
  expect(container.textContent).toBe('page');
  act(() => setBroken(true));
  expect(container.textContent).toContain('学员端加载失败');
  expect(container.textContent).toContain('当前平板浏览器可能没有完整支持课堂页面需要的能力。');
  expect(container.querySelector('button')).toBeNull();
  expect(warn).toHaveBeenCalledWith('Student runtime failed', expect.any(Error), expect.any(String));
  act(() =>
    root.render(
      <AppErrorBoundary>
        <div>again</div>
      </AppErrorBoundary>,
    ),
  );
  expect(container.textContent).toContain('学员端加载失败');
  act(() => root.unmount());
  vi.restoreAllMocks();
});
